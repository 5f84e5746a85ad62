// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bitstream.h"

#include "../common/bool_encoder.h"
#include "../common/tables.h"

namespace vp6 {

namespace {
constexpr int kSubVersion = 8;  // the "VP62" flavour
}  // namespace

size_t write_frame(const FrameHeader &h, const Models &models, const ModelUpdates &u, const std::vector<MbCode> &mbs,
                   const std::vector<BlockCode> &blocks, uint8_t *out, size_t capacity) {
    const bool key = h.key;
    const int q = h.q;
    if (capacity < 16) return 0;
    size_t pos;
    if (key) {
        out[0] = static_cast<uint8_t>(q << 1);
        out[1] = static_cast<uint8_t>(kSubVersion << 3 | 0x06);  // advanced profile, progressive
        out[2] = static_cast<uint8_t>(h.mb_h);
        out[3] = static_cast<uint8_t>(h.mb_w);
        out[4] = static_cast<uint8_t>(h.mb_h);
        out[5] = static_cast<uint8_t>(h.mb_w);
        pos = 6;
    } else {
        out[0] = static_cast<uint8_t>(0x80 | q << 1);
        pos = 1;
    }
    BoolEncoder e;
    e.start(out + pos, capacity - pos);
    if (key) {
        e.put_bits(0, 2);    // no scaling
        e.put(false, 128);   // no adaptive filter choice
        // Four-tap luma, never bilinear: with one filter a frame rather than
        // one a block, NihAV's decoder reads four-tap whatever this bit says.
        e.put(true, 128);
        e.put_bits(static_cast<uint32_t>(h.filter), 4);
    } else {
        e.put(false, 128);   // the golden frame stays
        // NihAV's decoder filters whatever this says; with the filter on,
        // both it and libavcodec filter (and agree where the encoder checked).
        e.put(h.loop_filter, 128);
        if (h.loop_filter) e.put(false, 128);  // the edge filter, not the deblocker NihAV cannot read
        // The interpolation settings, every frame: NihAV keeps them in one
        // parser for the colour and the alpha stream of a VP6-alpha frame.
        e.put(true, 128);
        e.put(false, 128);  // no adaptive filter choice
        e.put(true, 128);    // four-tap
        e.put_bits(static_cast<uint32_t>(h.filter), 4);
    }
    e.put(false, 128);       // bool-coded coefficients, not Huffman

    if (!key) {
        Writer sw{e};
        for (int ctx = 0; ctx < 3; ++ctx) {
            e.put(false, 174);  // no preset type statistics
            e.put(u.mb_any[ctx], 254);  // statistics deltas follow
            if (!u.mb_any[ctx]) continue;
            for (int t = 0; t < 10; ++t)
                for (int k = 0; k < 2; ++k) {
                    const int d = u.mb_delta[ctx][t][k];
                    if (d)
                        code_stat_delta(sw, d);
                    else
                        e.put(false, 205);
                }
        }
        auto update = [&](uint8_t v, uint8_t flag_prob) {
            e.put(v != 0, flag_prob);
            if (v) e.put_model(v);
        };
        for (int comp = 0; comp < 2; ++comp) {
            update(u.vector_dct[comp], kVectorDctSigUpdate[comp][0]);
            update(u.vector_sig[comp], kVectorDctSigUpdate[comp][1]);
        }
        for (int comp = 0; comp < 2; ++comp)
            for (int node = 0; node < 7; ++node) update(u.vector_pdv[comp][node], kVectorPdvUpdate[comp][node]);
        for (int comp = 0; comp < 2; ++comp)
            for (int node = 0; node < 8; ++node) update(u.vector_fdv[comp][node], kVectorFdvUpdate[comp][node]);
    }

    for (int pt = 0; pt < 2; ++pt)
        for (int node = 0; node < 11; ++node) {
            const uint8_t v = u.dc[pt][node];
            e.put(v != 0, kDcUpdate[pt][node]);
            if (v) e.put_model(v);
        }
    e.put(false, 128);  // default coefficient order
    for (int g = 0; g < 2; ++g)
        for (int node = 0; node < 14; ++node) {
            const uint8_t v = u.run[g][node];
            e.put(v != 0, kRunUpdate[g][node]);
            if (v) e.put_model(v);
        }
    for (int ct = 0; ct < 3; ++ct)
        for (int pt = 0; pt < 2; ++pt)
            for (int cg = 0; cg < 6; ++cg)
                for (int node = 0; node < 11; ++node) {
                    const uint8_t v = u.ac[ct][pt][cg][node];
                    e.put(v != 0, kAcUpdate[ct][pt][cg][node]);
                    if (v) e.put_model(v);
                }

    Writer w{e};
    int prev = kInterNoMv;
    for (size_t i = 0; i < mbs.size(); ++i) {
        if (!key) {
            const MbCode &mc = mbs[i];
            code_mb_type(w, models.mb_type[mc.ctx][prev], prev, mc.type);
            prev = mc.type;
            if (mc.type == kInterFourMv) {
                for (int b = 0; b < 4; ++b) e.put_bits(mc.sub[b], 2);
                for (int b = 0; b < 4; ++b)
                    if (mc.sub[b] == kSubDelta) {
                        code_delta(w, models, 0, mc.bdx[b]);
                        code_delta(w, models, 1, mc.bdy[b]);
                    }
            }
            if (mc.type == kInterDelta) {
                code_delta(w, models, 0, mc.dx);
                code_delta(w, models, 1, mc.dy);
            }
        }
        for (int b = 0; b < 6; ++b) {
            const BlockCode &bc = blocks[i * 6 + b];
            code_tokens(w, models, b > 3 ? 1 : 0, bc.dc_ctx, bc.level, bc.count);
        }
    }
    const size_t n = e.finish();
    if (e.overflowed()) return 0;
    return pos + n;
}

}  // namespace vp6
