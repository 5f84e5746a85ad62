// SPDX-License-Identifier: LGPL-2.1-or-later
// The compressor driver function: Video for Windows messages over our encoder.
#include <algorithm>
#include <cstring>
#include <new>

#include "include/norvane_vp6.h"
#include "answer.h"
#include "common/tables.h"
#include "lifecycle.h"
#include "vp6_codec.h"
#include "state.h"

namespace vp6 {
namespace {

using vp6codec::kFccVp62;
using vp6codec::kFccYuy2;
constexpr uint32_t kChunkId = vp6codec::FourCC('0', '0', 'd', 'c');  // AVI: stream 0, compressed video

// The state record is what ICM_GETSTATE and ICM_SETSTATE work on. Only begin() turns it into
// encoder settings, so a record set in mid-sequence takes effect at the next ICM_COMPRESS_BEGIN.
struct Compressor {
    StateRecord state;
    Encoder encoder;
    EncoderSettings running{};  // settings of the last ICM_COMPRESS_BEGIN
    // Kept apart from encoder.started(): ICM_COMPRESS_END clears this flag alone.
    bool begun = false;
    bool have_frame = false;  // the reconstruction holds a frame of the running settings
    bool luma_only = false;
    bool top_down = false;
};

// Rows of a bitmap whichever way they run; in 64 bits, so that the most negative height has one.
int64_t rows(const BITMAPINFOHEADER *bi) { return bi->biHeight < 0 ? -static_cast<int64_t>(bi->biHeight) : bi->biHeight; }

bool is_yuy2(const BITMAPINFOHEADER *bi) { return bi->biCompression == kFccYuy2 && bi->biBitCount == 16; }
bool is_rgb32(const BITMAPINFOHEADER *bi) { return bi->biCompression == BI_RGB && bi->biBitCount == 32; }

// The sign of the height plays no part here. Past the range check both sides fit an int, which the
// narrowing casts in begin() and get_format() rely on.
LRESULT query(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    if (!in) return ICERR_BADPARAM;
    if (!is_rgb32(in) && !is_yuy2(in)) return ICERR_BADFORMAT;
    const int64_t h = rows(in);
    if (in->biWidth < 16 || in->biWidth > kMaxSide || h < 16 || h > kMaxSide) return ICERR_BADFORMAT;
    // YUY2 packs two pixels into four bytes with shared chroma, so an odd width would end in half
    // a pair.
    if (is_yuy2(in) && (in->biWidth & 1)) return ICERR_BADFORMAT;
    // The output is ours to describe: any record of the same size will do (callers pass a copy of the input).
    if (out) {
        if (out->biWidth != in->biWidth || rows(out) != h) return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

// Rounds up to whole 16-pixel macroblocks: 16 gives 1, 17 gives 2, 1080 gives 68.
int mb_count(LONG side) { return static_cast<int>((side + 15) / 16); }

// A null output asks for the header's size and is answered before the input is looked at.
LRESULT get_format(const BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
    if (!out) return sizeof(BITMAPINFOHEADER);
    if (query(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
    *out = *in;
    // Made positive before the size is worked out below, which reads it back from the output
    // header.
    out->biHeight = static_cast<LONG>(rows(in));
    out->biBitCount = 24;
    out->biCompression = kFccVp62;
    out->biSizeImage = static_cast<DWORD>(Encoder::max_frame_bytes(mb_count(in->biWidth), mb_count(out->biHeight)));
    return ICERR_OK;
}

LRESULT begin(Compressor &c, const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    // Checked before anything changes, so a refused format leaves a running sequence as it was.
    if (const LRESULT r = query(in, out); r != ICERR_OK) return r;
    const bool luma_only = is_yuy2(in);
    const int w = in->biWidth, h = static_cast<int>(rows(in));
    const EncoderSettings s = c.state.settings(w, h, luma_only);
    // A restart with unchanged settings (the way callers force a key frame)
    // keeps the rate control's history; the next frame is a key frame anyway.
    const bool same = c.encoder.started() && s == c.running;
    if (!same) {
        // Forgotten before the encoder starts over, so that a begin that fails
        // or throws half way leaves nothing that looks started.
        c.begun = false;
        c.have_frame = false;
        // Cleared as well, or going back to the earlier settings after a failed begin could pass
        // for a plain restart.
        c.running = EncoderSettings{};
        if (!c.encoder.begin(s)) return ICERR_MEMORY;
        c.running = s;
    } else {
        // have_frame is left alone here, as the picture size has not changed.
        c.encoder.restart();
    }
    c.luma_only = luma_only;
    c.top_down = in->biHeight < 0;
    c.begun = true;
    return ICERR_OK;
}

LRESULT compress(Compressor &c, ICCOMPRESS *ic) {
    if (!ic || !ic->lpbiInput || !ic->lpbiOutput || !ic->lpInput || !ic->lpOutput) return ICERR_BADPARAM;
    if (!c.begun) return ICERR_ERROR;
    const BITMAPINFOHEADER *in = ic->lpbiInput;
    const int w = c.running.width, h = c.running.height;
    // The sign of the height may differ from the one given at begin, since the row order is taken
    // from this call's header.
    if (in->biWidth != w || rows(in) != h || is_yuy2(in) != c.luma_only || (!is_yuy2(in) && !is_rgb32(in)))
        return ICERR_BADFORMAT;
    const auto *src = static_cast<const uint8_t *>(ic->lpInput);
    if (c.luma_only) {
        // Two bytes a pixel, read from the first row down even when the height is positive.
        yuy2_to_yuv420(src, static_cast<ptrdiff_t>(w) * 2, w, h, c.encoder.input());
    } else {
        // A positive height stores the bottom row first.
        const ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 4;
        const bool bottom_up = in->biHeight > 0;
        // Bottom-up input starts at the last stored row and steps backwards: at 640x480 the stride
        // is 2560, so reading begins at byte 479 * 2560 = 1226240 and moves by -2560.
        vp6::bgra_to_yuv420(c.encoder.dsp(), bottom_up ? src + (h - 1) * stride : src, bottom_up ? -stride : stride, w,
                            h, c.encoder.input());
    }
    bool key = false;
    // The same bound that ICM_COMPRESS_GET_SIZE reports. No capacity is read from the caller, so
    // lpOutput must have room for this many bytes.
    const size_t cap = Encoder::max_frame_bytes(mb_count(w), mb_count(h));
    const size_t size = c.encoder.encode((ic->dwFlags & ICCOMPRESS_KEYFRAME) != 0,
                                         static_cast<uint8_t *>(ic->lpOutput), cap, &key);
    // Written before the check, so a failed frame reports a size of 0.
    ic->lpbiOutput->biSizeImage = static_cast<DWORD>(size);
    if (!size) return ICERR_ERROR;
    c.have_frame = true;
    ic->lpbiOutput->biCompression = kFccVp62;
    // Reports what the encoder coded, not what the caller asked for: the first frame after a begin
    // is a key frame without the flag.
    if (ic->lpdwFlags) *ic->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
    if (ic->lpckid) *ic->lpckid = kChunkId;
    return ICERR_OK;
}

// Writes the three planes one after another without row padding and returns the byte count; errors
// are negative. Null data is refused, not taken as a question about the size.
LRESULT get_reconstruction(const Compressor &c, void *data, LPARAM size) {
    if (!c.encoder.started() || !c.have_frame) return ICERR_ERROR;
    const int w = c.running.width, h = c.running.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma sides round up: 17x17 needs 289 + 2 * 81 = 451 bytes.
    const size_t need = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    if (!data || size < 0 || static_cast<size_t>(size) < need) return ICERR_BADSIZE;
    auto *dst = static_cast<uint8_t *>(data);
    const Picture &rec = c.encoder.reconstruction();
    for (int i = 0; i < 3; ++i) {
        const int pw = i ? cw : w, ph = i ? ch : h;
        for (int y = 0; y < ph; ++y, dst += pw) std::memcpy(dst, rec.plane[i].row(y), static_cast<size_t>(pw));
    }
    return static_cast<LRESULT>(need);
}

// Null data asks for the record's size; a successful copy answers ICERR_OK, not a count.
LRESULT get_state(const Compressor &c, void *data, LPARAM size) {
    if (!data) return static_cast<LRESULT>(StateRecord::bytes());
    if (size < static_cast<LPARAM>(StateRecord::bytes())) return ICERR_BADSIZE;
    std::memcpy(data, c.state.w, StateRecord::bytes());
    return ICERR_OK;
}

// Returns the number of bytes taken. Null data restores the defaults and answers 0, as a refused
// record does.
LRESULT set_state(Compressor &c, const void *data, LPARAM size) {
    if (!data) {
        c.state = StateRecord();
        return 0;
    }
    // Records carrying the magic at least kMinWords long; shorter ones leave the rest as it was.
    if (size < static_cast<LPARAM>(vp6codec::state::kMinWords * vp6codec::state::kWordBytes)) return 0;
    // Merged into a copy, so a record without the magic leaves the current state untouched. Bytes
    // beyond a full record are ignored.
    StateRecord next = c.state;
    const size_t n = std::min(static_cast<size_t>(size), StateRecord::bytes());
    std::memcpy(next.w, data, n);
    if (!next.has_magic()) return 0;
    c.state = next;
    return static_cast<LRESULT>(n);
}

LRESULT compressor_message(DWORD_PTR id, UINT msg, LPARAM p1, LPARAM p2) {
    auto *c = reinterpret_cast<Compressor *>(id);
    LRESULT answer = 0;
    // Comes before the null check because DRV_OPEN arrives with an id of 0.
    if (answer_lifecycle(c, msg, p2, [](DWORD mode) { return mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS; }, &answer)) return answer;
    if (!c) return ICERR_BADHANDLE;
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    auto *out = reinterpret_cast<BITMAPINFOHEADER *>(p2);
    switch (msg) {
    case ICM_GETSTATE: return get_state(*c, reinterpret_cast<void *>(p1), p2);
    case ICM_SETSTATE: return set_state(*c, reinterpret_cast<const void *>(p1), p2);
    case ICM_COMPRESS_QUERY: return query(in, out);
    case ICM_COMPRESS_GET_FORMAT: return get_format(in, out);
    case ICM_COMPRESS_GET_SIZE:
        // Also keeps a null header from being dereferenced below.
        if (query(in, nullptr) != ICERR_OK) return ICERR_BADFORMAT;
        return static_cast<LRESULT>(Encoder::max_frame_bytes(mb_count(in->biWidth),
                                                             mb_count(static_cast<LONG>(rows(in)))));
    case ICM_COMPRESS_BEGIN: return begin(*c, in, out);
    case ICM_COMPRESS: return compress(*c, reinterpret_cast<ICCOMPRESS *>(p1));
    case NORVANE_VP6_ICM_GET_RECONSTRUCTION: return get_reconstruction(*c, reinterpret_cast<void *>(p1), p2);
    case ICM_COMPRESS_END:
        // The encoder and its settings stay, so a begin with equal settings still takes the
        // restart path and the last reconstruction can still be fetched.
        c->begun = false;
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

}  // namespace
}  // namespace vp6

// Exceptions end here and do not cross the C boundary. If a begin with new settings throws, begun
// is already false, and ICM_COMPRESS is refused until another begin succeeds.
extern "C" LRESULT CALLBACK NorvaneVp6_CompressorProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1, LPARAM p2) {
    return vp6::answer(msg, [&] { return vp6::compressor_message(id, msg, p1, p2); });
}
