#pragma once
// Bob Jenkins' lookup3 hashlittle (public domain), byte-wise so it reads the same on every host
// and never past its input. The hash of a user text is hashlittle over its UTF-16LE bytes with
// initial value 0, taken as a signed 32-bit number.

#include <QString>

#include <cstddef>
#include <cstdint>

uint32_t hashlittle(const void* key, size_t length, uint32_t initval);

// hashlittle of the UTF-16LE bytes of text, initial value 0, as a signed number.
int32_t TextHash(QStringView text);
