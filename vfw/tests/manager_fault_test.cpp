// SPDX-License-Identifier: LGPL-2.1-or-later
// The manager's C calls when the allocation of their own bookkeeping throws:
// each answers with its failure result, and the driver sees every instance it
// opened closed again and is freed when removed. A program of its own, since
// it replaces operator new for everything in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vfw_calls.h"
#include "vp6_codec.h"

namespace {

// -1: allocations succeed; n >= 0: the allocation n from now throws.
std::atomic<int> throwIn{-1};

struct Counts {
    std::atomic<int> loads{0}, frees{0}, opens{0}, closes{0};
};
Counts counts;

// A driver that allocates nothing, so that only the manager meets the armed
// allocation.
LRESULT CALLBACK CountingDriver(DWORD_PTR, HDRVR, UINT msg, LPARAM, LPARAM) {
    switch (msg) {
    case DRV_LOAD:
        ++counts.loads;
        return 1;
    case DRV_FREE:
        ++counts.frees;
        return 1;
    case DRV_OPEN:
        return ++counts.opens;
    case DRV_CLOSE:
        ++counts.closes;
        return 1;
    default:
        return ICERR_OK;
    }
}

constexpr DWORD kVidc = vp6codec::FourCC('v', 'i', 'd', 'c');
constexpr DWORD kTest = vp6codec::FourCC('t', 'e', 's', 't');

void Arm(int n) { throwIn.store(n); }
void Disarm() { throwIn.store(-1); }

TEST(ManagerFaults, EveryCallAnswersAndBalancesTheDriverWhenItsAllocationsThrow) {
    // Enough steps to pass every allocation each call makes.
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        counts.loads = counts.frees = counts.opens = counts.closes = 0;

        Arm(n);
        BOOL installed = ICInstall(kVidc, kTest, reinterpret_cast<LPARAM>(&CountingDriver), nullptr,
                                   ICINSTALL_FUNCTION);
        Disarm();
        if (!installed) {
            EXPECT_EQ(counts.loads, 0);
            ASSERT_TRUE(ICInstall(kVidc, kTest, reinterpret_cast<LPARAM>(&CountingDriver), nullptr,
                                  ICINSTALL_FUNCTION));
        }

        Arm(n);
        HIC opened = ICOpen(kVidc, kTest, ICMODE_COMPRESS);
        Disarm();
        Arm(n);
        HIC located = ICLocate(kVidc, kTest, nullptr, nullptr, ICMODE_COMPRESS);
        Disarm();
        Arm(n);
        LRESULT answer = opened ? ICSendMessage(opened, ICM_COMPRESS_QUERY, 0, 0) : ICERR_OK;
        Disarm();
        EXPECT_TRUE(answer == ICERR_OK || answer == ICERR_MEMORY) << answer;

        if (opened) {
            EXPECT_EQ(ICClose(opened), ICERR_OK);
        }
        if (located) {
            EXPECT_EQ(ICClose(located), ICERR_OK);
        }
        EXPECT_EQ(counts.opens.load(), counts.closes.load()) << "an instance the manager opened was never closed";

        Arm(n);
        BOOL removed = ICRemove(kVidc, kTest, 0);
        Disarm();
        if (!removed) {
            EXPECT_TRUE(ICRemove(kVidc, kTest, 0));
        }
        EXPECT_EQ(counts.loads.load(), counts.frees.load()) << "the removed driver was not freed";

        // Usable afterwards: a clean install, open and close.
        ASSERT_TRUE(ICInstall(kVidc, kTest, reinterpret_cast<LPARAM>(&CountingDriver), nullptr,
                              ICINSTALL_FUNCTION));
        HIC again = ICOpen(kVidc, kTest, ICMODE_COMPRESS);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ICClose(again), ICERR_OK);
        EXPECT_TRUE(ICRemove(kVidc, kTest, 0));
    }
}

}  // namespace

void *operator new(std::size_t size) {
    int n = throwIn.load();
    while (n >= 0) {
        if (throwIn.compare_exchange_weak(n, n - 1)) {
            if (n == 0) throw std::bad_alloc();
            break;
        }
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
