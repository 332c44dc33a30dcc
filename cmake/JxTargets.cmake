# Project-wide warning and sanitizer flags, and helpers so that each folder builds
# one library from the sources it holds.

# Aggregates with default member values are filled partly on purpose (test tables, options).
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(JX_WERROR)
  add_compile_options(-Werror)
endif()

if(JX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(JX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT JX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "JX_SANITIZE must be empty, 'address' or 'thread'")
endif()

# jx_folder_library(NAME [DEPS targets...] [QT])
# A static library of every .c/.cpp file in the calling folder. A folder without
# sources yet gives an interface library, so that dependants link it all the same.
function(jx_folder_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# jx_add_test(NAME SOURCES files... LIBS targets... [THREADS] [PREFIX text])
# A GoogleTest executable registered with CTest. THREADS marks tests that also run
# under ThreadSanitizer (label "threads"). PREFIX starts every CTest name, so that
# `ctest -R` can pick the executable's tests by it.
function(jx_add_test name)
  cmake_parse_arguments(ARG "THREADS" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} jx_test_main GTest::gtest GTest::gmock)
  # One label each: gtest_discover_tests would split a list of labels into properties.
  set(labels unit)
  if(ARG_THREADS)
    set(labels threads)
    set_property(GLOBAL APPEND PROPERTY JX_THREAD_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${ARG_PREFIX}"
                       PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# jx_add_bench(NAME SOURCES files... LIBS targets...)
function(jx_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# jx_add_subfolders([EXCLUDE names...])
# Adds every subfolder of the calling folder that has a CMakeLists.txt.
function(jx_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    get_filename_component(child_name ${child} NAME)
    if(child_name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
