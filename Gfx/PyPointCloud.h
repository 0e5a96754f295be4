// The `pointCloud` script module: point clouds (Gfx/PointCloud) built from disks or mesh
// triangles, saved, loaded and turned back into disk meshes (pointCloud.PointCloud), the
// nearest-point tree (pointCloud.PointBSP), the occlusion tree (pointCloud.OcclusionTree,
// whose compute runs on the thread pool while the script waits) and the disk hierarchy
// (pointCloud.PointHierarchy) and the light scene (pointCloud.LightScene, every query on
// collision slot 0; computeIrradiance runs on the thread pool while the script waits).
// Each object owns one reference to its engine object, recorded with the script tracker.
// Scripting thread only. Light colours are float3 values (not clamped). getIrradiance,
// getOcclusion and addPointLightIR take their samples in batches: a quit signal between
// two ends the call with the script's exception for it.
//
// Values the engine would assert on are refused first: a normal off the unit length by
// more than 0.01 (in its square) or a non-finite position or radius raises ValueError,
// a point index past the count IndexError, a mesh whose index count is not a multiple
// of 3 or that names a vertex it lacks ValueError, createDiskMeshes with 65535 segments
// or more ValueError; a tree or addPoints given anything but a pointCloud.PointCloud
// TypeError. getNearestPoint on an empty cloud's tree returns None. applyVertexColors on
// a mesh with fewer normals than positions raises ValueError. The light scene refuses,
// before the engine runs: with ValueError a normal off unit length by more than 0.1
// (getIrradiance, computeIrradiance with spacing 0) or 0.01 (spacing above 0), naming
// the list item; a spacing below 0 or NaN; a getOcclusion count of 0 or a NaN distance;
// a mesh naming a vertex it lacks (addMeshData); lists of unequal length. With
// IndexError an addMeshInstance mesh index past the meshes; with TypeError arguments of
// the wrong exact type (mesh.Mesh, core.float4x3) and receivers that are not lists.
#pragma once

#include <Python.h>

// The module's init function (script module table): the module "pointCloud" with no
// functions and the types PointCloud, PointBSP, OcclusionTree, PointHierarchy and
// LightScene, added in that order.
PyObject* PyPointCloudInit();
