#!/usr/bin/env python3
"""Splits one test program's files into unity batches (cmake/Tessaro.cmake).

    test_batches.py <size> <list>

<list> holds a line "<program> <file.cpp>" for every file of every test
program. Prints "<program> <batch> <file>" for every file that shares a batch
with another one of its program (the others build alone), batches of at most
<size> files, first fit in the order of the list.

One batch is one translation unit, so whatever a file keeps to itself (its
anonymous namespace, its statics, its own types and aliases, its macros) the
files after it see too: a helper of the same name would be a redefinition, or
worse, one more overload that quietly wins a call. Two files share a batch only
when neither names, anywhere in its text, what the other keeps to itself (a
macro only when both define it alike), and both use the same namespaces. The
reading is line by line on clang-formatted code, where what a file declares at
namespace level starts in the first column.
"""
import re
import sys

KEYWORDS = {
    "if", "for", "while", "return", "sizeof", "switch", "operator", "namespace", "using", "template",
    "case", "default", "else", "do", "extern", "static_assert", "public", "private", "protected",
}
TYPE = re.compile(r"^(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+([A-Za-z_]\w*)")
ALIAS = re.compile(r"^using\s+([A-Za-z_]\w*)\s*=")
DIRECTIVE = re.compile(r"^using\s+namespace\s+([\w:]+)")
MACRO = re.compile(r"^#\s*define\s+(\w+)(.*)")
WORD = re.compile(r"[A-Za-z_]\w*")
# An explicit instantiation (or its declaration), anywhere, macros included:
# "template class Name<", "template void Name<B>::Member(".
INSTANTIATION = re.compile(r"\btemplate\s+(?!<)[^;{}()]*?\b([A-Za-z_]\w*)\s*<")


class Scan:
    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.own = set()
        self.macros = {}
        self.directives = set()
        self.words = set(WORD.findall(text))
        # Two explicit instantiations of one template in one unit are an
        # error (clang), so files that instantiate the same template stay apart.
        self.instantiated = set(INSTANTIATION.findall(text))
        # Namespace level is where the braces are balanced but for the
        # namespaces': count them outside literals and comments.
        code = re.sub(r'R"(\w*)\(.*?\)\1"', lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
        code = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), code, flags=re.S)
        depth = 0
        namespaces = []  # (depth inside it, anonymous)
        for line in code.split("\n"):
            bare = re.sub(r"//.*", "", re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', '""', line))
            level = depth == (namespaces[-1][0] if namespaces else 0)
            anonymous = any(a for _, a in namespaces)
            depth += bare.count("{") - bare.count("}")
            while namespaces and depth < namespaces[-1][0]:
                namespaces.pop()
            m = MACRO.match(line)
            if m:
                self.macros[m.group(1)] = m.group(2).strip()
                continue
            if not level or not line or line[0] in " \t#/}":
                continue
            m = re.match(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*\{", line)
            if m:
                namespaces.append((depth, not m.group(1)))
                continue
            m = DIRECTIVE.match(line)
            if m:
                self.directives.add(m.group(1))
                continue
            m = TYPE.match(line) or ALIAS.match(line)
            if m:
                self.own.add(m.group(1))
                continue
            if re.match(r"^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|using\b|template\b)", line):
                continue
            if not (anonymous or re.match(r"^(static|constexpr|const)\b", line)):
                continue
            # A function's or a variable's name: the last word before ( = { ; [.
            head = re.split(r"[(={;\[]", line, maxsplit=1)[0]
            names = WORD.findall(head)
            if names and names[-1] not in KEYWORDS:
                self.own.add(names[-1])


def clash(a, b):
    if a.directives != b.directives or a.instantiated & b.instantiated:
        return True
    for x, y in ((a, b), (b, a)):
        if x.own & y.words:
            return True
        for name, value in x.macros.items():
            if name in y.words and y.macros.get(name) != value:
                return True
    return False


def main(argv):
    size = int(argv[1])
    programs = {}
    with open(argv[2], encoding="utf-8") as f:
        for line in f:
            program, _, path = line.rstrip("\n").partition(" ")
            if path:
                programs.setdefault(program, []).append(path)
    for program, files in programs.items():
        scans = {f: Scan(f) for f in files}
        batches = []
        for f in files:
            for batch in batches:
                if len(batch) < size and not any(clash(scans[f], scans[g]) for g in batch):
                    batch.append(f)
                    break
            else:
                batches.append([f])
        for i, batch in enumerate(b for b in batches if len(b) > 1):
            for f in batch:
                print(f"{program} {i} {f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
