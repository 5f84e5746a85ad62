// SPDX-License-Identifier: LGPL-2.1-or-later
// From FLV codec numbers to codec objects.
#ifndef NORVANE_SRC_FACTORY_H
#define NORVANE_SRC_FACTORY_H

#include "flvdecoder.h"
#include "flvencoder.h"

namespace norvane {

// A new closed encoder, or null for a pair without a class or without memory.
CFLVEncoder *CreateEncoder(int isVideo, int codec);
CFLVDecoder *CreateDecoder(int isVideo, int codec);

}  // namespace norvane

#endif
