# The build's vocabulary: tolv_library, tolv_image and tolv_test. Each takes one line per target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(TOLV_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TOLV_ROOT ${TOLV_ROOT} ABSOLUTE)

# Flags of all firmware code, in both builds.
add_library(tolv-firmware-flags INTERFACE)
target_include_directories(tolv-firmware-flags INTERFACE ${TOLV_ROOT} ${TOLV_ROOT}/interfaces)
target_compile_options(tolv-firmware-flags INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -Wglobal-constructors>
  -fno-strict-aliasing -fwrapv)

if(TOLV_BUILD STREQUAL "firmware")
  target_compile_options(tolv-firmware-flags INTERFACE
    -ffreestanding -fpie -mno-red-zone -fno-stack-protector -fno-builtin -ffunction-sections -fdata-sections
    -fno-asynchronous-unwind-tables -fno-unwind-tables -mcmodel=small
    $<$<COMPILE_LANGUAGE:C,CXX>:-include ${TOLV_ROOT}/cmake/firmware-visibility.h>)
else()
  set(TOLV_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TOLV_SANITIZERS} -g)
  add_link_options(${TOLV_SANITIZERS})
endif()

# tolv_library(NAME SOURCES... [LINKS targets...])
# Static library of firmware code; links into images, the core and tests alike.
function(tolv_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${NAME} PRIVATE tolv-firmware-flags PUBLIC ${ARG_LINKS})
  target_include_directories(${NAME} PUBLIC ${TOLV_ROOT} ${TOLV_ROOT}/interfaces)
endfunction()

# PE subsystem numbers by image kind.
set(TOLV_SUBSYSTEM_application 10)
set(TOLV_SUBSYSTEM_driver 11)
set(TOLV_SUBSYSTEM_runtime-driver 12)

# tolv_image(NAME ENTRY symbol KIND application|driver|runtime-driver SOURCES... [LINKS targets...])
# firmware: build/firmware/images/NAME.efi. process: images/libNAME.so, which exports its entry point as
# TolvImageEntry and its kind as TolvImageSubsystem; the process loader finds both by those names.
function(tolv_image NAME)
  cmake_parse_arguments(ARG "" "ENTRY;KIND" "SOURCES;LINKS" ${ARGN})
  set(SUBSYSTEM ${TOLV_SUBSYSTEM_${ARG_KIND}})
  if(NOT SUBSYSTEM)
    message(FATAL_ERROR "tolv_image(${NAME}): KIND must be application, driver or runtime-driver")
  endif()
  if(TOLV_BUILD STREQUAL "firmware")
    add_executable(${NAME} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    set_target_properties(${NAME} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images)
    target_link_options(${NAME} PRIVATE --subsystem ${SUBSYSTEM} -e ${ARG_ENTRY})
    target_link_libraries(${NAME} PRIVATE tolv-firmware-flags ${ARG_LINKS} tolv-freestanding)
  else()
    set(EXPORTS ${CMAKE_CURRENT_BINARY_DIR}/${NAME}-exports.cpp)
    file(GENERATE OUTPUT ${EXPORTS} CONTENT
"// Generated: how the process loader finds this image's entry point and kind.
#include \"uefi/system_table.h\"
extern \"C\" EFI_STATUS EFIAPI ${ARG_ENTRY}(EFI_HANDLE, EFI_SYSTEM_TABLE*);
extern \"C\" __attribute__((visibility(\"default\"))) const EFI_IMAGE_ENTRY_POINT TolvImageEntry = ${ARG_ENTRY};
extern \"C\" __attribute__((visibility(\"default\"))) const UINT16 TolvImageSubsystem = ${SUBSYSTEM};
")
    add_library(${NAME} MODULE ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${EXPORTS})
    set_target_properties(${NAME} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images
      CXX_VISIBILITY_PRESET hidden)
    # Each copy keeps its own globals: the libraries it links stay inside it, and its own references bind to
    # its own definitions, never to the executable's or another image's.
    target_link_options(${NAME} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
    target_link_libraries(${NAME} PRIVATE tolv-firmware-flags ${ARG_LINKS})
  endif()
endfunction()

# tolv_test(NAME SOURCES... [LINKS targets...] [LABELS labels...] [TIMEOUT seconds])
# A GoogleTest program, built and registered in the process build only.
function(tolv_test NAME)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  if(NOT TOLV_BUILD STREQUAL "process")
    return()
  endif()
  add_executable(${NAME} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${NAME} PRIVATE ${TOLV_ROOT} ${TOLV_ROOT}/interfaces ${TOLV_ROOT}/tests)
  target_link_libraries(${NAME} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  set_target_properties(${NAME} PROPERTIES ENABLE_EXPORTS ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${NAME} COMMAND ${NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

if(TOLV_BUILD STREQUAL "process")
  find_package(GTest REQUIRED)
endif()
