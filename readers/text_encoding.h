// The encodings of a station text file, by its byte-order mark.
#pragma once

#include <cstdint>

enum TextEncoding : int32_t { Ansi = 0, Utf16BE = 1, Utf16LE = 2, Utf8 = 3 };
