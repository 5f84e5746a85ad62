// SPDX-License-Identifier: LGPL-2.1-or-later
// How the library allocates a buffer: one owner that releases it once, and a
// null pointer instead of an exception when memory runs out.
#ifndef NORVANE_SRC_COMMON_BYTES_H
#define NORVANE_SRC_COMMON_BYTES_H

#include <cstddef>
#include <memory>
#include <new>

namespace norvane {

using Bytes = std::unique_ptr<unsigned char[]>;

inline Bytes AllocateBytes(size_t count) { return Bytes(new (std::nothrow) unsigned char[count]); }

}  // namespace norvane

#endif
