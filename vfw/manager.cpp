// SPDX-License-Identifier: LGPL-2.1-or-later
// The installable-compressor manager for hosts without Video for Windows:
// a table of function drivers, each known by a (type, handler) pair, and
// the handles opened on them.
//
// Locking: one table lock guards the driver list, the open handles and every
// driver's pin count; it is never held while a driver function runs, so a
// driver may call back into the manager from any message. Each driver also
// has a load lock, held across DRV_LOAD and DRV_ENABLE (and DRV_DISABLE and
// DRV_FREE) so that no DRV_OPEN overtakes them; only a driver that opens
// itself from its own DRV_LOAD could wait on it forever.
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "c_entry.h"
#include "vfw_calls.h"

namespace {

// The interface version a driver finds in ICOPEN.
constexpr DWORD kIcVersion = 0x0104;

struct Driver {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    DRIVERPROC proc = nullptr;

    // Guarded by the table lock. A pin is held by every open handle and by
    // an open in progress; a removed driver is freed when its last pin goes.
    int pins = 0;
    bool removed = false;
    bool released = false;

    std::mutex loadMutex;
    bool loaded = false;  // guarded by loadMutex

    HDRVR Token() { return reinterpret_cast<HDRVR>(this); }
};

struct Instance {
    std::shared_ptr<Driver> driver;
    DWORD_PTR id = 0;  // what DRV_OPEN returned
};

// Windows compares FourCC handlers without regard to case.
DWORD FoldCase(DWORD fcc) {
    DWORD out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        DWORD c = (fcc >> shift) & 0xFF;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        out |= c << shift;
    }
    return out;
}

bool HandlerMatches(DWORD installed, DWORD wanted) { return FoldCase(installed) == FoldCase(wanted); }

class Manager {
public:
    static Manager &Get() {
        // Never destroyed: drivers may be removed from library destructors
        // that run after static objects are gone.
        static Manager *manager = new Manager;
        return *manager;
    }

    BOOL Install(DWORD fccType, DWORD fccHandler, DRIVERPROC proc) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &d : drivers_) {
            if (d->proc == proc && d->fccType == fccType && HandlerMatches(d->fccHandler, fccHandler)) return 0;
        }
        auto driver = std::make_shared<Driver>();
        driver->fccType = fccType;
        driver->fccHandler = fccHandler;
        driver->proc = proc;
        drivers_.push_back(std::move(driver));
        return 1;
    }

    BOOL Remove(DWORD fccType, DWORD fccHandler) {
        std::vector<std::shared_ptr<Driver>> toRelease;
        bool any = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reserved first: nothing may be moved out of the list and then
            // lost to a failed allocation.
            std::vector<std::shared_ptr<Driver>> kept;
            kept.reserve(drivers_.size());
            toRelease.reserve(drivers_.size());
            for (auto &d : drivers_) {
                if (d->fccType != fccType || !HandlerMatches(d->fccHandler, fccHandler)) {
                    kept.push_back(std::move(d));
                    continue;
                }
                any = true;
                d->removed = true;
                if (d->pins == 0) {
                    d->released = true;
                    toRelease.push_back(std::move(d));
                }
            }
            drivers_.swap(kept);
        }
        for (const auto &d : toRelease) Release(*d);
        return any ? 1 : 0;
    }

    // Drivers of the type whose handler matches, 0 matching every one, in
    // installation order.
    std::vector<std::shared_ptr<Driver>> Candidates(DWORD fccType, DWORD fccHandler) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Driver>> out;
        for (const auto &d : drivers_) {
            if (d->fccType == fccType && (fccHandler == 0 || HandlerMatches(d->fccHandler, fccHandler)))
                out.push_back(d);
        }
        return out;
    }

    HIC Open(const std::shared_ptr<Driver> &driver, UINT mode) {
        // Allocated before the pin and DRV_OPEN, so that running out of
        // memory leaves neither behind.
        auto instance = std::make_shared<Instance>();
        instance->driver = driver;
        if (!Pin(*driver)) return nullptr;
        if (!EnsureLoaded(*driver)) {
            Unpin(driver);
            return nullptr;
        }
        HIC hic = reinterpret_cast<HIC>(instance.get());
        ICOPEN icopen{};
        icopen.dwSize = sizeof icopen;
        icopen.fccType = driver->fccType;
        icopen.fccHandler = driver->fccHandler;
        icopen.dwVersion = kIcVersion;
        icopen.dwFlags = mode;
        icopen.dwError = ICERR_OK;
        const LRESULT id =
            driver->proc(0, reinterpret_cast<HDRVR>(hic), DRV_OPEN, 0, reinterpret_cast<LPARAM>(&icopen));
        if (id == 0) {
            Unpin(driver);
            return nullptr;
        }
        instance->id = static_cast<DWORD_PTR>(id);
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.emplace(hic, std::move(instance));
        } catch (...) {
            driver->proc(static_cast<DWORD_PTR>(id), reinterpret_cast<HDRVR>(hic), DRV_CLOSE, 0, 0);
            Unpin(driver);
            throw;
        }
        return hic;
    }

    std::shared_ptr<Instance> Find(HIC hic) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(hic);
        return it == open_.end() ? nullptr : it->second;
    }

    LRESULT Close(HIC hic) {
        std::shared_ptr<Instance> instance;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = open_.find(hic);
            if (it == open_.end()) return ICERR_BADHANDLE;
            instance = std::move(it->second);
            open_.erase(it);
        }
        instance->driver->proc(instance->id, reinterpret_cast<HDRVR>(hic), DRV_CLOSE, 0, 0);
        Unpin(instance->driver);
        return ICERR_OK;
    }

private:
    bool Pin(Driver &driver) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (driver.removed) return false;
        ++driver.pins;
        return true;
    }

    void Unpin(const std::shared_ptr<Driver> &driver) {
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --driver->pins;
            if (driver->removed && driver->pins == 0 && !driver->released) {
                driver->released = true;
                release = true;
            }
        }
        if (release) Release(*driver);
    }

    // A function driver is loaded and enabled before its first open.
    static bool EnsureLoaded(Driver &driver) {
        std::lock_guard<std::mutex> lock(driver.loadMutex);
        if (driver.loaded) return true;
        if (driver.proc(0, driver.Token(), DRV_LOAD, 0, 0) == 0) return false;
        driver.proc(0, driver.Token(), DRV_ENABLE, 0, 0);
        driver.loaded = true;
        return true;
    }

    static void Release(Driver &driver) {
        std::lock_guard<std::mutex> lock(driver.loadMutex);
        if (!driver.loaded) return;
        driver.proc(0, driver.Token(), DRV_DISABLE, 0, 0);
        driver.proc(0, driver.Token(), DRV_FREE, 0, 0);
        driver.loaded = false;
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Driver>> drivers_;  // installation order
    std::unordered_map<HIC, std::shared_ptr<Instance>> open_;
};

UINT QueryMessage(WORD mode) {
    switch (mode) {
    case ICMODE_COMPRESS:
        return ICM_COMPRESS_QUERY;
    case ICMODE_DECOMPRESS:
    case ICMODE_FASTDECOMPRESS:
        return ICM_DECOMPRESS_QUERY;
    default:
        return 0;
    }
}

}  // namespace

using norvane::CatchAll;

extern "C" {

VFW_API BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR, UINT wFlags) {
    if (fccType == 0 || fccHandler == 0 || lParam == 0) return 0;
    // Only function drivers: there are no driver files to load here.
    if ((wFlags & ICINSTALL_FUNCTION) == 0) return 0;
    return CatchAll(BOOL{0}, [&] { return Manager::Get().Install(fccType, fccHandler, reinterpret_cast<DRIVERPROC>(lParam)); });
}

VFW_API BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT) {
    return CatchAll(BOOL{0}, [&] { return Manager::Get().Remove(fccType, fccHandler); });
}

VFW_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    if (fccHandler == 0) return nullptr;
    return CatchAll(HIC{}, [&]() -> HIC {
        auto &manager = Manager::Get();
        for (const auto &driver : manager.Candidates(fccType, fccHandler)) {
            if (HIC hic = manager.Open(driver, wMode)) return hic;
        }
        return nullptr;
    });
}

VFW_API HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn, LPBITMAPINFOHEADER lpbiOut,
                     WORD wFlags) {
    const UINT query = QueryMessage(wFlags);
    if (query == 0) return nullptr;
    return CatchAll(HIC{}, [&]() -> HIC {
        auto &manager = Manager::Get();
        for (const auto &driver : manager.Candidates(fccType, fccHandler)) {
            HIC hic = manager.Open(driver, wFlags);
            if (!hic) continue;
            if (ICSendMessage(hic, query, reinterpret_cast<DWORD_PTR>(lpbiIn),
                              reinterpret_cast<DWORD_PTR>(lpbiOut)) == ICERR_OK)
                return hic;
            manager.Close(hic);
        }
        return nullptr;
    });
}

VFW_API LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    return CatchAll(LRESULT{ICERR_MEMORY}, [&]() -> LRESULT {
        const auto instance = Manager::Get().Find(hic);
        if (!instance) return ICERR_BADHANDLE;
        return instance->driver->proc(instance->id, reinterpret_cast<HDRVR>(hic), msg, static_cast<LPARAM>(dw1),
                                      static_cast<LPARAM>(dw2));
    });
}

VFW_API DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                         LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                         LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality, LPBITMAPINFOHEADER lpbiPrev,
                         LPVOID lpPrev) {
    ICCOMPRESS ic{};
    ic.dwFlags = dwFlags;
    ic.lpbiOutput = lpbiOutput;
    ic.lpOutput = lpData;
    ic.lpbiInput = lpbiInput;
    ic.lpInput = lpBits;
    ic.lpckid = lpckid;
    ic.lpdwFlags = lpdwFlags;
    ic.lFrameNum = lFrameNum;
    ic.dwFrameSize = dwFrameSize;
    ic.dwQuality = dwQuality;
    ic.lpbiPrev = lpbiPrev;
    ic.lpPrev = lpPrev;
    return static_cast<DWORD>(ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&ic), sizeof ic));
}

VFW_API DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                           LPBITMAPINFOHEADER lpbi, LPVOID lpBits) {
    ICDECOMPRESS id{};
    id.dwFlags = dwFlags;
    id.lpbiInput = lpbiFormat;
    id.lpInput = lpData;
    id.lpbiOutput = lpbi;
    id.lpOutput = lpBits;
    id.ckid = 0;
    return static_cast<DWORD>(ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&id), sizeof id));
}

VFW_API LRESULT ICClose(HIC hic) {
    return CatchAll(LRESULT{ICERR_MEMORY}, [&] { return Manager::Get().Close(hic); });
}

}  // extern "C"
