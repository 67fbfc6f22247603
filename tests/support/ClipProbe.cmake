# Recorded clips read back through GStreamer's discoverer and a full decode: the
# tests' and the recording benchmark's one way of reading a clip.
if(NOT TARGET tv_clipprobe)
  pkg_check_modules(GSTPBUTILS REQUIRED IMPORTED_TARGET gstreamer-pbutils-1.0)
  add_library(tv_clipprobe STATIC ${CMAKE_SOURCE_DIR}/tests/support/ClipProbe.cpp)
  target_link_libraries(tv_clipprobe PUBLIC PkgConfig::GST PkgConfig::GSTPBUTILS)
  trelvix_support_headers(tv_clipprobe)
endif()
