#pragma once

// Byte classes of the ASCII texts that wire formats are made of (JSON, HTTP framing): never
// the digits or letters of another script, whatever the locale.

namespace ostrel::ascii {

constexpr bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hexValue(unsigned char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace ostrel::ascii
