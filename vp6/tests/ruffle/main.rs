// SPDX-License-Identifier: LGPL-2.1-or-later
// Decodes a VP6 stream with the VP6 decoder that the Ruffle Flash player uses
// (the nihav-vp6 crates), opened the way that player opens it: at the
// stream's display size. Built by the Ruffle comparison test against a
// checkout named at build time; nothing of that checkout is kept here.
//
//   ruffle_vp6 WIDTH HEIGHT ALPHA(0|1) IN OUT
//
// IN holds the frames one after the other, each a 32-bit little-endian size
// and the FLV tag body behind its size-adjustment byte. OUT receives, for
// each frame, the visible Y, U, V (and alpha) planes, rows packed.
use std::io::{Read, Write};

use nihav_core::codecs::NADecoderSupport;
use nihav_core::formats::YUV420_FORMAT;
use nihav_core::frame::{NABufferType, NAVideoInfo};
use nihav_duck::codecs::vp6::{VP56Decoder, VP6BR};
use nihav_duck::codecs::vpcommon::VP_YUVA420_FORMAT;

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 6 {
        eprintln!("usage: ruffle_vp6 WIDTH HEIGHT ALPHA IN OUT");
        std::process::exit(2);
    }
    let width: usize = args[1].parse().expect("width");
    let height: usize = args[2].parse().expect("height");
    let alpha = args[3] == "1";
    let mut input = Vec::new();
    std::fs::File::open(&args[4]).expect("input").read_to_end(&mut input).expect("read");
    let mut out = std::io::BufWriter::new(std::fs::File::create(&args[5]).expect("output"));

    let mut support = NADecoderSupport::new();
    let mut decoder = VP56Decoder::new(6, alpha, true);
    let mut parser = VP6BR::new();
    let fmt = if alpha { VP_YUVA420_FORMAT } else { YUV420_FORMAT };
    decoder.init(&mut support, NAVideoInfo::new(width, height, true, fmt)).expect("init");

    let planes = if alpha { 4 } else { 3 };
    let mut pos = 0;
    let mut frame = 0;
    while pos + 4 <= input.len() {
        let size = u32::from_le_bytes([input[pos], input[pos + 1], input[pos + 2], input[pos + 3]]) as usize;
        pos += 4;
        let data = &input[pos..pos + size];
        pos += size;
        let (buf, _) = match decoder.decode_frame(&mut support, data, &mut parser) {
            Ok(r) => r,
            Err(e) => {
                eprintln!("frame {}: {:?}", frame, e);
                std::process::exit(1);
            }
        };
        let vbuf = match buf {
            NABufferType::Video(v) => v,
            _ => panic!("not a picture"),
        };
        let pixels = vbuf.get_data();
        for p in 0..planes {
            let (pw, ph) = if p == 1 || p == 2 { ((width + 1) / 2, (height + 1) / 2) } else { (width, height) };
            let off = vbuf.get_offset(p);
            let stride = vbuf.get_stride(p);
            for y in 0..ph {
                out.write_all(&pixels[off + y * stride..off + y * stride + pw]).expect("write");
            }
        }
        frame += 1;
    }
}
