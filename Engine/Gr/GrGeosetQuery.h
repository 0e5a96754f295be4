// Spatial questions on a geoset's triangles: which triangles touch an oriented box, and
// how far along a ray a cone, a cylinder or the ray itself first touches them. Every
// query reads the positions (offset 0 of each vertex) and the 16-bit index list,
// rejects whole geosets and single triangles by per-vertex outcodes, and only then runs
// the exact tests.
//
// Outcode bits: 1 / 2 below / above the volume in x, 4 / 8 in y, 16 / 32 in z.
//
// Sweeps work in the ray frame, where the ray starts at the origin and runs along +z
// (GrGeosetRayFrame); distances are measured along the ray's unit direction. Only
// triangles facing the ray origin are hit, and only in front of it: a triangle through
// the plane z = 0 counts from its cut there, and a ray hit behind the origin is none.
// Positions come from files and scripts, so
// numeric inconsistencies (degenerate or non-finite triangles) never assert: a contact
// found more than GR_QUERY_TOLERANCE below its triangle's nearest point is raised to
// that point with one throttled Perf line, and a non-finite contact lowers nothing.
//
// The outcode and position scratch arrays are process-wide and reused: graphics thread
// only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrGeoset.h"

struct GrMatrix;

constexpr float GR_QUERY_TOLERANCE = 0.1f;

// ---- Box query ---------------------------------------------------------------------
// boxMatrix maps the geoset's space to box space, where the box is [-1, 1]^3. Appends the
// three source positions (unchanged) of every triangle touching the box.
void GrGeosetFindTrisInBox(HGrGeoset geoset, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles);
void IGrGeosetFindTrisInBox(const CIGrGeoset* geoset, const Matrix4x3f& boxMatrix, TFArray<Coord3f>* triangles);
// Separating-axis test of a triangle against the box [-1, 1]^3.
bool GrTriBoxOverlap(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2);

// ---- Sweeps ------------------------------------------------------------------------
// The world-to-ray-frame matrix of a ray (direction need not be unit; a zero direction
// gives false).
bool GrGeosetRayFrame(GrMatrix* frame, const Coord3f& origin, const Coord3f& direction);

// groupMatrices holds one matrix per group (the group's placement in world space). The
// cone has its apex at origin and holds the points whose distance from the axis is at
// most slope x their distance along it; slope 0 sweeps the ray. Answers 1 when
// *distance was lowered, else 0.
int IGrGeosetSweepCone(const CIGrGeoset* geoset, const GrMatrix* groupMatrices, const Coord3f& origin,
                       const Coord3f& direction, float slope, float* distance);
// The same with a cylinder of radius around the ray; radius 0 sweeps the ray.
int IGrGeosetSweepCylinder(const CIGrGeoset* geoset, const GrMatrix* groupMatrices, const Coord3f& origin,
                           const Coord3f& direction, float radius, float* distance);
// The handle forms place every group with the current world transform.
int GrGeosetSweepCone(HGrGeoset geoset, const Coord3f& origin, const Coord3f& direction, float slope,
                      float* distance);
int GrGeosetSweepCylinder(HGrGeoset geoset, const Coord3f& origin, const Coord3f& direction, float radius,
                          float* distance);

// ---- Per-triangle tests, vertices in the ray frame (each may lower *distance) -------
void GrTriSweepRay(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float* distance);
void GrTriSweepCone(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float slope, float* distance);
void GrTriSweepCylinder(const Coord3f& v0, const Coord3f& v1, const Coord3f& v2, float radius, float* distance);
