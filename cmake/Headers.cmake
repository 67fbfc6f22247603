# Include paths, one per library.
#
# Sources include the program's headers by their path from the source root
# ("store/Comments.h"). There is no include path to the source root: each library
# publishes the headers listed among its sources, and only those, in a folder of
# its own in the build tree (links to the sources under the same paths), and
# offers that folder to whoever links it. A file that includes a header of a
# library its target does not link, directly or through a public dependency,
# does not build.
function(trelvix_publish_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(include_dir ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${include_dir})
  file(MAKE_DIRECTORY ${include_dir})
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      get_filename_component(parent ${include_dir}/${relative} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${path} ${include_dir}/${relative} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${include_dir})
endfunction()

# The tests and the benchmarks include their own support headers by path
# ("tests/support/TestSupport.h", "bench/BenchSupport.h"), and the program's
# through the libraries they link.
function(trelvix_support_headers target)
  set(include_dir ${CMAKE_BINARY_DIR}/include/support)
  foreach(folder tests bench)
    if(NOT EXISTS ${include_dir}/${folder})
      file(MAKE_DIRECTORY ${include_dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${include_dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${include_dir})
endfunction()
