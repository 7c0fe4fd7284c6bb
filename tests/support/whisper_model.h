#pragma once
// A whisper.cpp model without weights, for driving the real whisper-cli where no real model can be had.
#include <filesystem>
#include <string>

namespace zaltrin::test {

// Writes a whisper.cpp ggml model file with a small multilingual header (f16), zero mel filters, a few
// vocabulary words and no tensors. whisper.cpp loads such a file as an empty model for testing and runs it;
// what it recognises is noise, but every step of a run (model load, voice activity, decoding, the JSON file)
// is the real program's.
void write_tensorless_whisper_model(const std::filesystem::path& path);

// whisper.cpp's OpenMP threads wait at each barrier; the default busy wait stalls for minutes on a machine
// that runs other builds and tests at the same time. Tests start the real program with this entry.
inline const std::string OPENMP_PASSIVE_WAIT = "OMP_WAIT_POLICY=PASSIVE";

}  // namespace zaltrin::test
