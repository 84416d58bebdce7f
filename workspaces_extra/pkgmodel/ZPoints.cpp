/*
 * Turns text lines of three numbers into numbered points, or draws such points at random inside a
 * box. LoadFile hands each piece it reads to ParsePointLine, which pulls its numbers through
 * NextNumber along one moving cursor. Both ways of filling a set build a local vector and move it
 * in as the last step, so a failure on the way leaves the old points in place.
 */
#include "workspaces_extra/pkgmodel/ZPoints.h"

#include "base/Exceptions.h"
#include "platform/win/Crt.h"
#include "platform/win/TextFile.h"
#include "workspaces_extra/pkgmodel/PackageModel.h"

namespace PackageModel {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }
bool EndsToken(char c) { return c == '\0' || c == '\r' || c == '\n' || IsSeparator(c); }

// Reads the number at *p; false at the line's end before any token.
bool NextNumber(char*& p, double& out)
{
    while (IsSeparator(*p))
        ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n')
        return false;
    char* start = p;
    while (!EndsToken(*p))
        ++p;
    // The token is cut off with a temporary terminator for the conversion; the saved character
    // must go back, since it may be the line's end that the next call has to see.
    const char saved = *p;
    *p = '\0';
    if (p - start == 1 && *start == '-') {
        out = 0.0;
    } else {
        char* end = nullptr;
        out = Win::CStrToD(start, &end);
    }
    *p = saved;
    return true;
}

} // namespace

int ParsePointLine(char* line, double& x, double& y, double& z)
{
    // The comma becomes part of the number, not a separator: "1,5;2;3" is read as 1.5, 2 and 3.
    for (char* c = line; *c; ++c)
        if (*c == ',')
            *c = '.';
    if (line[0] == '/')
        return 0;
    char* p = line;
    if (!NextNumber(p, x))
        return 0;
    // Once x is found the other two are required, so "4 5" gives -1 where a blank line gave 0
    // above.
    if (!NextNumber(p, y) || !NextNumber(p, z))
        return -1;
    return 1;
}

bool ZPointSet::LoadFile(const char* path)
{
    Win::TextFile file;
    if (!file.Open(path, "r"))
        return false;
    std::vector<ZPoint> read;
    char buffer[kPointLineBuffer];
    while (file.GetLine(buffer, kPointLineBuffer)) {
        double x = 0, y = 0, z = 0;
        const int r = ParsePointLine(buffer, x, y, z);
        if (r < 0)
            return false;
        // The id comes from the points kept so far, so skipped lines leave no gap in the
        // numbering.
        if (r > 0)
            read.push_back({static_cast<int32_t>(read.size()) + 1, static_cast<float>(x), static_cast<float>(y),
                            static_cast<float>(z), 0, 0.0f});
    }
    points = std::move(read);
    return true;
}

ZPointSet ZPointSet::ZPointSetRandom(std::u16string name, int32_t count, float x0, float y0, float x1, float y1,
                                     float z0, float z1)
{
    ZPointSet set;
    set.name = CheckedName(name);
    set.FillRandom(count, x0, y0, x1, y1, z0, z1);
    return set;
}

void ZPointSet::FillRandom(int32_t count, float x0, float y0, float x1, float y1, float z0, float z1)
{
    if (count < 0)
        throw KVS::ERange();
    constexpr float k = static_cast<float>(1.0 / 32767.0);
    std::vector<ZPoint> drawn;
    drawn.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i) {
        // Three draws a point, used for z, y and x in that order; another order would give other
        // points for the same seed.
        const float r1 = static_cast<float>(Win::CrtRand());
        const float r2 = static_cast<float>(Win::CrtRand());
        const float r3 = static_cast<float>(Win::CrtRand());
        const float z = r1 * k * (z1 - z0) + z0;
        const float y = (y1 - y0) * (r2 * k) + y0;
        const float x = (x1 - x0) * (r3 * k) + x0;
        drawn.push_back({i, x, y, z, 0, 0.0f});
    }
    points = std::move(drawn);
}

} // namespace PackageModel
