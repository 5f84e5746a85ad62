// SPDX-License-Identifier: LGPL-2.1-or-later
// NORVANE_ASAN is defined in builds with AddressSanitizer (gcc's or clang's),
// whose allocator holds freed memory back and cannot run under an address-space
// limit, so tests of memory use say why they skip there.
#ifndef NORVANE_TESTS_SANITIZERS_H
#define NORVANE_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define NORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_ASAN 1
#endif
#endif

#endif
