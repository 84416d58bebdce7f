#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ (run from anywhere; the files are
committed, so this runs only when a format changes).

The task and outcome seeds are the golden streams of the server's wire tests,
read out of their hex tables; the project seed is the project tests' golden
file; the COM, job-control and registry seeds are built here from their
formats: valid messages, one of each kind, so that a fuzzer starts past the
checks that every message must pass."""

import os
import re
import shutil
import struct
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def golden_tables(test_file):
    """The byte strings of the `const char* const kGolden...` tables of a
    test file, with its #define'd hex pieces expanded."""
    text = open(os.path.join(ROOT, test_file), encoding="utf-8").read()
    macros = dict(re.findall(r'^#define (\w+) "([^"]*)"', text, re.M))
    tables = {}
    for name, body in re.findall(r"const char\* const (kGolden\w+) =(.*?);", text, re.S):
        body = re.sub(r"//[^\n]*", "", body)
        pieces = []
        for literal, macro in re.findall(r'"([^"]*)"|(\w+)', body):
            pieces.append(literal if literal or not macro else macros[macro])
        hexdigits = re.sub(r"[^0-9a-fA-F]", "", "".join(pieces))
        tables[name] = bytes.fromhex(hexdigits)
    return tables


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def guid(text):
    return uuid.UUID(text).bytes_le


IID_IUNKNOWN = guid("00000000-0000-0000-C000-000000000046")
IID_ICLASSFACTORY = guid("00000001-0000-0000-C000-000000000046")
IID_IBSJOB = guid("AD26F7A8-DAFA-41A4-B1FF-38B332A45B02")
IID_IJOBCALLBACK = guid("A0AA6D69-574C-4FBB-B55A-DB584695C0DD")
CLSID_FUZZ_BY_VALUE = guid("5B0D7E21-3C4A-4F6E-9A11-702E64C81D35")  # fuzz/FuzzCom.h
MAGIC = struct.pack("<I", 0x4A424F54)


def standard_envelope(iid, token, endpoint, apartment, oid):
    return (MAGIC + b"\x01" + iid + struct.pack("<QH", token, len(endpoint)) + endpoint +
            struct.pack("<IQ", apartment, oid))


def custom_envelope(iid, clsid, data):
    return MAGIC + b"\x02" + iid + clsid + struct.pack("<I", len(data)) + data


BY_VALUE_DATA = b"\x03abc"  # what the fuzz targets' by-value class writes


def frame(kind, call, payload):
    return struct.pack("<IIQ", len(payload), kind, call) + payload


def request(call, oid, iid, method, args=b""):
    return frame(1, call, struct.pack("<Q", oid) + iid + struct.pack("<I", method) + args)


def block(data):
    return struct.pack("<I", len(data)) + data


def text(s):
    return block(s.encode("utf-16-le"))


def main():
    # Stream readers: the first byte picks the precision (bit 0) and, as
    # 0xF?, reads in pieces.
    for target, test in (("task_wire", "server/field2d/tests/TaskWireTest.cpp"),
                         ("outcome_wire", "server/field2d/tests/OutcomeWireTest.cpp")):
        tables = golden_tables(test)
        write(target, "golden-f", b"\x00" + tables["kGoldenF"])
        write(target, "golden-d", b"\x01" + tables["kGoldenD"])
        write(target, "golden-d-pieces", b"\xf3" + tables["kGoldenD"])
    for target, test, f, d in (("task_wire_3d", "server/field3d/tests/FlatField3DWireTest.cpp", "kGoldenTaskF", "kGoldenTaskD"),
                               ("outcome_wire_3d", "server/field3d/tests/FlatField3DWireTest.cpp", "kGoldenOutcomeF",
                                "kGoldenOutcomeD"),
                               ("task_wire_process", "server/process2d/tests/FlatProcess2DWireTest.cpp", "kGoldenTaskF",
                                "kGoldenTaskD"),
                               ("task_wire_rift", "server/rift2d/tests/RiftField2DWireTest.cpp", "kGoldenTaskF",
                                "kGoldenTaskD"),
                               ("outcome_wire_rift", "server/rift2d/tests/RiftField2DWireTest.cpp", "kGoldenOutcomeF",
                                "kGoldenOutcomeD"),
                               ("task_wire_package", "server/package/tests/RiftPackageWireTest.cpp", "kGoldenTaskF",
                                "kGoldenTaskD")):
        tables = golden_tables(test)
        write(target, "golden-f", b"\x00" + tables[f])
        write(target, "golden-d", b"\x01" + tables[d])
        write(target, "golden-d-pieces", b"\xf3" + tables[d])

    # The package outcome: the golden buffer of its wire test, built from the
    # layout (two meshes of two and no triangles, a 1 x 1 x 2 grid, an empty
    # 2 x 0 x 3 one).
    for precision, real in ((b"\x00", "f"), (b"\x01", "d")):
        buf = struct.pack("<ii", 2, 2)
        for base in (1, -7):
            buf += struct.pack("<18" + real, *[base + k * 0.5 for k in range(18)])
        buf += struct.pack("<iiiii", 0, 2, 1, 1, 2)
        for base in (3, 40):
            buf += struct.pack("<24" + real, *[base - k * 0.25 for k in range(24)])
            buf += bytes(1 if k % 3 == 1 else 0 for k in range(8))
        buf += struct.pack("<iii", 2, 0, 3)
        write("outcome_wire_package", "golden-" + real, precision + buf)
        if real == "d":
            write("outcome_wire_package", "golden-d-pieces", b"\xf3" + buf)

    # Envelopes: the first byte picks unmarshal or release and the interface.
    write("com_marshal", "custom", b"\x02" + custom_envelope(IID_ICLASSFACTORY, CLSID_FUZZ_BY_VALUE,
                                                             BY_VALUE_DATA))
    write("com_marshal", "custom-release", b"\x01" + custom_envelope(IID_IUNKNOWN, CLSID_FUZZ_BY_VALUE,
                                                                     BY_VALUE_DATA))
    # Token and object id 0: this process's exported object (see the target).
    write("com_marshal", "standard-home", b"\x02" + standard_envelope(IID_ICLASSFACTORY, 0, b"", 0, 0))
    write("com_marshal", "standard-away", b"\x00" + standard_envelope(
        IID_ICLASSFACTORY, 0x1122334455667788, b"/nonexistent/tessaro-fuzz/p1", 7, 3))

    # Frames: requests to the exported object (id 1), claims, a release, an
    # activation, a reply to no call.
    write("com_frames", "create-instance", request(1, 1, IID_ICLASSFACTORY, 0, IID_IUNKNOWN))
    write("com_frames", "query-claim-release",
          request(2, 1, IID_IUNKNOWN, 0xFFFFFF00, IID_ICLASSFACTORY) +
          request(3, 1, IID_IUNKNOWN, 0xFFFFFF01, struct.pack("<I", 2)) +
          request(4, 1, IID_IUNKNOWN, 0xFFFFFF02, struct.pack("<I", 1)) +
          frame(3, 0, struct.pack("<QI", 1, 2)))
    write("com_frames", "activation",
          request(5, 0, IID_IUNKNOWN, 0xFFFFFF03, CLSID_FUZZ_BY_VALUE + IID_ICLASSFACTORY) +
          request(6, 1, IID_ICLASSFACTORY, 1, struct.pack("<I", 1)))
    write("com_frames", "reply", frame(2, 9, struct.pack("<i", 0) + b"xyz"))

    # Job-control stubs: interface byte (0 control, 1 progress, 2 callback),
    # method byte, arguments.
    job = block(custom_envelope(IID_IBSJOB, CLSID_FUZZ_BY_VALUE, BY_VALUE_DATA))
    write("job_stubs", "run-job", b"\x00\x00" + job + struct.pack("<i", 3) + struct.pack("<I", 0))
    write("job_stubs", "run-job-callback", b"\x00\x00" + job + struct.pack("<i", -2) +
          block(standard_envelope(IID_IJOBCALLBACK, 0x99, b"/nonexistent/tessaro-fuzz/p2", 1, 5)))
    stages = text("Расчёт") + struct.pack("<i", 2) + text("Сетка") + text("Решение")
    write("job_stubs", "progress-stages", b"\x01\x00" + stages)
    write("job_stubs", "progress", b"\x01\x01" + struct.pack("<Id", 1, 0.25))
    write("job_stubs", "callback-stages", b"\x02\x00" + stages)
    write("job_stubs", "callback-progress", b"\x02\x01" + struct.pack("<id", 1, 0.75))
    write("job_stubs", "callback-queue", b"\x02\x02" + struct.pack("<iii", 1, 4, 96))

    shutil.copyfile(os.path.join(ROOT, "project", "tests", "data", "golden.tsro"),
                    os.path.join(CORPUS, "project_file", "golden.tsro"))

    # Registry programs (see RegistryFuzz.cpp): create a key under HKCU, set
    # values of several types on it, read them back, enumerate, delete.
    def name(s):
        return struct.pack("<H", len(s)) + s.encode("utf-16-le")

    create = b"\x01\x00" + name("Software") + b"\x00" + struct.pack("<I", 0x000F003F) + b"\x01"
    sub = b"\x01\x03" + name("Tessaro") + b"\x01" + struct.pack("<I", 0x000F003F) + b"\x01"
    set_sz = b"\x02\x04" + name("Name") + b"\x01" + bytes([8]) + "abc\0".encode("utf-16-le")
    set_dword = b"\x02\x04" + name("Count") + b"\x04" + bytes([4]) + struct.pack("<I", 7)
    query = b"\x03\x04" + name("Name") + b"\x07" + bytes([16])
    enum_keys = b"\x04\x03\x00" + struct.pack("<H", 40)
    enum_values = b"\x05\x04\x01" + struct.pack("<H", 40) + bytes([16]) + b"\x01"
    delete_value = b"\x07\x04" + name("Count")
    close = b"\x09\x04"
    delete_key = b"\x06\x03" + name("Tessaro")
    write("registry", "keys-and-values", create + sub + set_sz + set_dword + query + enum_keys + enum_values +
          delete_value + close + delete_key)
    write("registry", "reopen", create + b"\x0a" + sub + b"\x08\x04" + query)


if __name__ == "__main__":
    main()
