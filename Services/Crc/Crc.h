// CRC-32 (reflected 0xEDB88320, as zlib and Ethernet) and CRC-64 (ECMA-182
// 0x42F0E1EBA9EA3693, most significant bit first: CRC-64/WE). Both chain: pass 0 on the
// first call and the previous result on each later one, so CRC(CRC(0, a), b) equals
// CRC(0, a followed by b). data may be null only when bytes is 0.
#pragma once

#include "Core/Basics/Types.h"

u32 CrcCompute32(u32 crc, const void* data, u32 bytes);
u64 CrcCompute64(u64 crc, const void* data, u32 bytes);
