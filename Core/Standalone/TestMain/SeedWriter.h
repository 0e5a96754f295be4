// The seed writers of the fuzz targets. A test source built by corvane_seed_writer (with
// CORVANE_SEED_WRITER defined) defines WriteSeeds with its own image makers; the program
// writes the seeds into the folder named on its command line. scripts/write_fuzz_seeds.sh
// builds and runs every writer.
#pragma once

#include <cstddef>

// Defined by the test source: writes each seed with SeedWrite.
void WriteSeeds();
// Writes one seed file of the given bytes into the folder; a failure is reported on
// stderr and makes the program exit with 1.
void SeedWrite(const char* name, const void* data, size_t bytes);
