# Precompiled headers, built once per build folder and reused by every target of ours.
#
# core/util/result.h pulls nlohmann/json into nearly every file, core/util/engine.h pulls in
# Boost.Asio, and every test file includes GoogleTest: GCC used to parse them again for each
# translation unit. Two headers are precompiled instead: one for the program's code, and one for
# tests that adds GoogleTest (so code that does not link it never sees it). Beast and libpqxx stay out:
# only a handful of files use them, and every file would pay for loading them.
#
# A precompiled header only serves compilations with the same code-generation flags, so every
# object is compiled position independent (see CMAKE_CXX_COMPILE_OPTIONS_PIE in the top
# CMakeLists.txt) and the hosts below carry the same Boost definitions as the core. -Winvalid-pch
# (added by CMake) with -Werror turns a header that cannot be reused into a build error rather
# than a silent slowdown.

set(verdalis_pch_headers
  <nlohmann/json.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/executor_work_guard.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <random> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>)

# verdalis_pch_host(NAME HEADERS...): an object library whose only job is to own one
# precompiled header for others to reuse.
function(verdalis_pch_host name)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
  target_precompile_headers(${name} PRIVATE ${ARGN})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
  target_compile_definitions(${name} PRIVATE BOOST_ASIO_NO_DEPRECATED)
  verdalis_warnings(${name})
endfunction()

verdalis_pch_host(verdalis-pch ${verdalis_pch_headers})
verdalis_pch_host(verdalis-pch-tests ${verdalis_pch_headers} <gtest/gtest.h>)
target_link_libraries(verdalis-pch-tests PRIVATE GTest::gtest)

# Our targets are the ones verdalis_warnings() marked with -Werror; generated sources and the
# libFuzzer targets (other sanitizer flags, so the header would not fit) are left alone.
function(verdalis_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    verdalis_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether TARGET links GoogleTest, directly or through the libraries it links.
function(verdalis_links_gtest target out)
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current MATCHES "^GTest::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Called once at the end of the top CMakeLists.txt, when every target exists: targets that link
# GoogleTest reuse the header that holds it (its definitions, such as GTEST_HAS_PTHREAD, must
# match), everything else the plain one.
function(verdalis_use_precompiled_headers)
  verdalis_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^verdalis-pch")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options MATCHES "-Werror")
      continue()
    endif()
    verdalis_links_gtest(${target} tests)
    if(tests)
      target_precompile_headers(${target} REUSE_FROM verdalis-pch-tests)
    else()
      target_precompile_headers(${target} REUSE_FROM verdalis-pch)
    endif()
  endforeach()
endfunction()
