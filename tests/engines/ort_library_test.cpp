// The ONNX Runtime library that scripts/engines puts into the resource folder: the one copy that the
// sherpa programs and the embedding engine load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/build_paths.h"

namespace {

struct OrtApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

TEST(OrtLibrary, ResourceFolderHoldsOnnxRuntime128) {
  const auto library = zaltrin::test::build_resource_dir() / "ort" / "libonnxruntime.so.1";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << library << " missing: run scripts/engines";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  ASSERT_NE(get_base, nullptr);
  const OrtApiBase* base = get_base();
  EXPECT_EQ(std::string(base->GetVersionString()), "1.28.2");
  // The embedding engine asks for version 17 of the C API.
  EXPECT_NE(base->GetApi(17), nullptr);
}

}  // namespace
