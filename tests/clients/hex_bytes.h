// Bytes as upper-case hex pairs separated by spaces, as the tests compare them.
#pragma once

#include <cstdio>
#include <string>

inline std::string hex_bytes(const unsigned char* bytes, unsigned long length) {
    std::string out;
    char piece[4];
    for (unsigned long i = 0; i < length; ++i) {
        std::snprintf(piece, sizeof piece, "%s%02X", i ? " " : "", bytes[i]);
        out += piece;
    }
    return out;
}
