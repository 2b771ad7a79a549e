// cartridge.h: the shape of the MD120 cartridge and of its image file, the one
// fact that the disk controller (io/) and the image tools (imgtools/) share:
// 392 cylinders x 2 heads x 48 sectors of 256 bytes, 9,633,792 bytes in all,
// stored in linear order (cylinder x 2 + head) x 48 + sector.
#pragma once

#include <cstddef>

constexpr int DSK_CYLINDERS = 392;
constexpr int DSK_HEADS = 2;
constexpr int DSK_SECTORS_PER_TRACK = 48;
constexpr int DSK_SECTOR_BYTES = 256;
constexpr int DSK_SECTOR_WORDS = DSK_SECTOR_BYTES / 2;
constexpr int DSK_SECTORS = DSK_CYLINDERS * DSK_HEADS * DSK_SECTORS_PER_TRACK; // 37,632
constexpr size_t DSK_IMAGE_BYTES = static_cast<size_t>(DSK_SECTORS) * DSK_SECTOR_BYTES; // 9,633,792
