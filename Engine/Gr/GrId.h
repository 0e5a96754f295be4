// Which back end holds which ids: one record per device id with, for each id type, a
// bit array of the ids whose copy the device's back end reported (GrIdMarkCreated),
// and the textures the device used since its last flush. Releases and texture updates
// are queued for exactly the devices whose bit is set. A type no back end ever
// reported has its presence flag clear and costs nothing to release.
//
// Bit arrays: id n is bit n % 32 of word n / 32; they grow on demand with zero words.
// Render thread only; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"

// The back end created its copy of (type, id) for the device (callback entry 19).
void GrIdMarkCreated(u32 deviceId, u32 type, i32 id);
// Every device holding a copy of (type, id) drops it: DDI_CMD_RELEASE_ID in queue 0 of
// each, highest device id first. The bits are cleared, so a repeat queues nothing.
void GrIdRelease(u32 type, i32 id);
// DDI_CMD_UPDATE_TEXTURE {id, rect} in queue 1 of every device holding the texture.
void GrIdSendTextureUpdate(i32 textureId, const u32 rect[4]);
// DDI_CMD_UPDATE_TEXTURE_CUBE {face, id} likewise.
void GrIdSendTextureCubeUpdate(i32 textureId, u8 face);
// Marks the selected texture ids of ids[0..count) as used by the device: entry i is
// selected by bit i of mask, or always when count is 32 or more; -1 entries are
// skipped. depth must not be negative (it is not stored).
void GrIdMarkUsed(u32 deviceId, u32 count, const i32* ids, u32 mask, i32 depth);
// DDI_CMD_TEXTURE_USAGE with every word of the device's used-texture array, in queue
// 1, when the array has words. Called at the start of a flush.
void GrIdSendTextureUsage(u32 deviceId);
// Zeroes the device's used-texture bits. Called at the end of a flush.
void GrIdClearUsage(u32 deviceId);
// Frees the device's record arrays (the device is being destroyed).
void GrIdDeviceFree(u32 deviceId);
