// Z points {id; x; y; z; flag; weight} and named lists of them, with their
// text point file (three numbers a line) and random fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PackageModel {

struct ZPoint {
    int32_t id;
    float x;
    float y;
    float z;
    uint8_t flag;
    float weight;
};

// Lines are read in pieces of at most this many bytes less one.
constexpr int kPointLineBuffer = 1000;

struct ZPointSet {
    std::u16string name;
    std::vector<ZPoint> points;

    // A line: '/' first is a comment; otherwise three numbers, each after
    // blanks, tabs or ';' and ending at one of them or the line's end, with
    // ',' as a decimal point too and a lone '-' as 0; a line without a
    // number is skipped. Points are numbered from 1 with flag 0 and weight
    // 0. False for a file that cannot be opened or a line of one or two
    // numbers; the set is then unchanged.
    bool LoadFile(const char* path);

    // count points drawn with the thread's 0..32767 generator in the box;
    // KVS::EOverflow for a name too long, KVS::ERange for a negative count.
    static ZPointSet ZPointSetRandom(std::u16string name, int32_t count, float x0, float y0, float x1, float y1,
                                     float z0, float z1);
    void FillRandom(int32_t count, float x0, float y0, float x1, float y1, float z0, float z1);
};

// One line of a point file: 1 for a point (into x, y, z), 0 for a line to
// skip, -1 for a malformed one. The line is changed (',' to '.').
int ParsePointLine(char* line, double& x, double& y, double& z);

} // namespace PackageModel
