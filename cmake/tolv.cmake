# The build's vocabulary: tolv_library, tolv_image and tolv_test. Each takes one line per target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(TOLV_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(TOLV_ROOT ${TOLV_ROOT} ABSOLUTE)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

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
  # The fuzzing build guides libFuzzer by coverage of all firmware code, not only of the fuzz targets.
  if(TOLV_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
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
  # Images that tests and benches define go apart from the firmware's own, which the process board dispatches
  # wholesale.
  set(IMAGES ${CMAKE_BINARY_DIR}/images)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${TOLV_ROOT}/tests/" IN_TESTS)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${TOLV_ROOT}/bench/" IN_BENCH)
  if(IN_TESTS EQUAL 0)
    set(IMAGES ${CMAKE_BINARY_DIR}/test-images)
  elseif(IN_BENCH EQUAL 0)
    set(IMAGES ${CMAKE_BINARY_DIR}/bench-images)
  endif()
  if(NOT SUBSYSTEM)
    message(FATAL_ERROR "tolv_image(${NAME}): KIND must be application, driver or runtime-driver")
  endif()
  if(TOLV_BUILD STREQUAL "firmware")
    add_executable(${NAME} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    set_target_properties(${NAME} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${IMAGES}
      LINK_DEPENDS "${TOLV_ROOT}/cmake/pe-link;${TOLV_ROOT}/cmake/pe-image.ld")
    target_link_options(${NAME} PRIVATE --subsystem ${SUBSYSTEM} -e ${ARG_ENTRY})
    target_link_libraries(${NAME} PRIVATE tolv-firmware-flags ${ARG_LINKS} tolv-seam tolv-freestanding)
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
    set_target_properties(${NAME} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${IMAGES}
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
  # CTest starts the costliest tests first. Until it has timed a run of its own, a test's time limit stands for
  # its cost, so that the long QEMU tests do not start last and hold up the run.
  set_tests_properties(${NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/subfolders.cmake)

# The build's own programs are Python 3 scripts.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(TOLV_BUILD STREQUAL "process")
  find_package(GTest REQUIRED)
endif()

# tolv_rom(NAME DESCRIPTION file OUTPUT file [INPUTS KEY=PATH...] [DEPENDS targets or files...])
# A flash ROM laid out from its description (firmware build only): SEC at the top, the volumes below. The
# images that the description names are tolv_image targets, so adding an image to a ROM is one line there.
# The input "logo" (the quiet-boot logo) is always given.
function(tolv_rom NAME)
  cmake_parse_arguments(ARG "" "DESCRIPTION;OUTPUT" "INPUTS;DEPENDS" ${ARGN})
  if(NOT TOLV_BUILD STREQUAL "firmware")
    return()
  endif()
  set(TOOL ${TOLV_ROOT}/tools/flash-layout)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${TOOL} ${ARG_DESCRIPTION} --list-images --guids ${TOLV_ROOT}/interfaces
    OUTPUT_VARIABLE IMAGES ERROR_VARIABLE PROBLEM RESULT_VARIABLE FAILED OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(FAILED)
    message(FATAL_ERROR "tolv_rom(${NAME}): ${PROBLEM}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_DESCRIPTION} ${TOOL})
  file(GLOB_RECURSE GUID_HEADERS CONFIGURE_DEPENDS ${TOLV_ROOT}/interfaces/*.h)
  set(ARGUMENTS)
  foreach(IMAGE IN LISTS IMAGES)
    list(APPEND ARGUMENTS --image ${IMAGE}=$<TARGET_FILE:${IMAGE}>)
  endforeach()
  foreach(INPUT IN LISTS ARG_INPUTS)
    list(APPEND ARGUMENTS --input ${INPUT})
  endforeach()
  # Every ROM may carry the logo (firmware-core/CMakeLists.txt draws it).
  list(APPEND ARGUMENTS --input logo=${CMAKE_BINARY_DIR}/logo.bmp)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${TOOL} ${ARG_DESCRIPTION} --sec ${TOLV_SEC_BLOB} --output ${ARG_OUTPUT}
      --map ${ARG_OUTPUT}.map --guids ${TOLV_ROOT}/interfaces ${ARGUMENTS}
    DEPENDS ${TOOL} ${ARG_DESCRIPTION} ${TOLV_SEC_BLOB} sec ${IMAGES} ${GUID_HEADERS} logo-bmp ${ARG_DEPENDS}
    COMMENT "Laying out ${ARG_OUTPUT}" VERBATIM)
  add_custom_target(${NAME} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# tolv_strings(TARGET file.strings [SYMBOL name] [LIST_GUID guid])
# Turns a strings file beside the code into <stem>_strings.h (the STR_ ids and the package blob) and its source,
# both generated into the build folder and added to TARGET; LIST_GUID also makes a whole package list.
function(tolv_strings TARGET FILE)
  cmake_parse_arguments(ARG "" "SYMBOL;LIST_GUID" "" ${ARGN})
  if(NOT TARGET ${TARGET} AND NOT TOLV_BUILD STREQUAL "process")
    return()  # a test, which only the process build makes
  endif()
  get_filename_component(SOURCE ${FILE} ABSOLUTE)
  get_filename_component(STEM ${FILE} NAME_WE)
  string(REPLACE "-" "_" STEM ${STEM})
  set(OUT ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}-strings)
  set(OPTIONS)
  if(ARG_SYMBOL)
    list(APPEND OPTIONS --symbol ${ARG_SYMBOL})
  endif()
  if(ARG_LIST_GUID)
    list(APPEND OPTIONS --list-guid ${ARG_LIST_GUID})
  endif()
  add_custom_command(
    OUTPUT ${OUT}/${STEM}_strings.h ${OUT}/${STEM}_strings.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT}
    COMMAND ${Python3_EXECUTABLE} ${TOLV_ROOT}/tools/hii_strings.py ${SOURCE} --header ${OUT}/${STEM}_strings.h
            --source ${OUT}/${STEM}_strings.cpp ${OPTIONS}
    DEPENDS ${TOLV_ROOT}/tools/hii_strings.py ${SOURCE}
    COMMENT "Generating the strings of ${FILE}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${OUT}/${STEM}_strings.cpp ${OUT}/${STEM}_strings.h)
  target_include_directories(${TARGET} PRIVATE ${OUT})
endfunction()

# tolv_forms(TARGET file.forms STRINGS file.strings [SYMBOL name])
# Turns a form-set file beside the code into <stem>_forms.h (the form, question, store and label ids, the stores'
# structs and the package blob) and its source, generated into the build folder and added to TARGET. The strings
# file is the one whose STR_ names the forms use.
function(tolv_forms TARGET FILE)
  cmake_parse_arguments(ARG "" "SYMBOL" "STRINGS" ${ARGN})
  if(NOT TARGET ${TARGET} AND NOT TOLV_BUILD STREQUAL "process")
    return()  # a test, which only the process build makes
  endif()
  get_filename_component(SOURCE ${FILE} ABSOLUTE)
  get_filename_component(STEM ${FILE} NAME_WE)
  string(REPLACE "-" "_" STEM ${STEM})
  set(OUT ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}-forms)
  set(OPTIONS)
  set(INPUTS)
  foreach(STRINGS IN LISTS ARG_STRINGS)
    get_filename_component(STRINGS ${STRINGS} ABSOLUTE)
    list(APPEND OPTIONS --strings ${STRINGS})
    list(APPEND INPUTS ${STRINGS})
  endforeach()
  if(ARG_SYMBOL)
    list(APPEND OPTIONS --symbol ${ARG_SYMBOL})
  endif()
  add_custom_command(
    OUTPUT ${OUT}/${STEM}_forms.h ${OUT}/${STEM}_forms.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OUT}
    COMMAND ${Python3_EXECUTABLE} ${TOLV_ROOT}/tools/hii_forms.py ${SOURCE} --header ${OUT}/${STEM}_forms.h
            --source ${OUT}/${STEM}_forms.cpp ${OPTIONS}
    DEPENDS ${TOLV_ROOT}/tools/hii_forms.py ${TOLV_ROOT}/tools/hii_strings.py ${SOURCE} ${INPUTS}
    COMMENT "Generating the forms of ${FILE}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${OUT}/${STEM}_forms.cpp ${OUT}/${STEM}_forms.h)
  target_include_directories(${TARGET} PRIVATE ${OUT})
endfunction()

# tolv_dxe_driver(NAME [REVISION n] [UNLOAD_SUPPORT 0|1] [KIND driver|runtime-driver]
#                 [CONSTRUCTORS routines...] [DESTRUCTORS routines...] ENTRIES routines... [UNLOADS routines...]
#                 SOURCES... [LINKS targets...])
# A DXE driver image entered through the template of libraries/dxe-entry, with its lists generated in the order
# given (destructors in the order they run). Constructors, destructors and entries are
# `EFI_STATUS EFIAPI Name(EFI_HANDLE, EFI_SYSTEM_TABLE*)`, unload routines `EFI_STATUS EFIAPI Name(EFI_HANDLE)`,
# all in the global namespace. REVISION is the lowest system-table revision the image accepts (0: any).
function(tolv_dxe_driver NAME)
  cmake_parse_arguments(ARG "" "REVISION;UNLOAD_SUPPORT;KIND"
    "CONSTRUCTORS;DESTRUCTORS;ENTRIES;UNLOADS;SOURCES;LINKS" ${ARGN})
  if(NOT DEFINED ARG_REVISION)
    set(ARG_REVISION 0)
  endif()
  if(NOT DEFINED ARG_UNLOAD_SUPPORT)
    set(ARG_UNLOAD_SUPPORT 0)
  endif()
  if(NOT ARG_KIND)
    set(ARG_KIND driver)
  endif()
  if(NOT ARG_ENTRIES)
    message(FATAL_ERROR "tolv_dxe_driver(${NAME}): ENTRIES names at least one module entry")
  endif()

  set(DECLARATIONS "")
  set(TABLES "")
  set(FIELDS "")
  foreach(LIST CONSTRUCTORS DESTRUCTORS ENTRIES UNLOADS)
    if(LIST STREQUAL "UNLOADS")
      set(TYPE DXE_UNLOAD_ROUTINE)
      set(PARAMETERS "EFI_HANDLE")
    else()
      set(TYPE DXE_LIBRARY_ROUTINE)
      set(PARAMETERS "EFI_HANDLE, EFI_SYSTEM_TABLE*")
    endif()
    list(LENGTH ARG_${LIST} COUNT)
    if(COUNT EQUAL 0)
      string(APPEND FIELDS "    nullptr, 0,\n")
      continue()
    endif()
    foreach(ROUTINE IN LISTS ARG_${LIST})
      string(APPEND DECLARATIONS "EFI_STATUS EFIAPI ${ROUTINE}(${PARAMETERS});\n")
    endforeach()
    list(JOIN ARG_${LIST} ", " ROUTINES)
    string(APPEND TABLES "constexpr ${TYPE} ${LIST}[] = {${ROUTINES}};\n")
    string(APPEND FIELDS "    ${LIST}, ${COUNT},\n")
  endforeach()

  set(LISTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${NAME}-entry-lists.cpp)
  file(GENERATE OUTPUT ${LISTS_SOURCE} CONTENT
"// Generated: the lists that the DXE entry template runs for ${NAME}.
#include \"libraries/dxe-entry/dxe_driver_entry.h\"

${DECLARATIONS}
namespace {
${TABLES}}  // namespace

extern const DXE_DRIVER_LISTS DXE_DRIVER_IMAGE_LISTS = {
    ${ARG_REVISION}, ${ARG_UNLOAD_SUPPORT},
${FIELDS}};
")
  tolv_image(${NAME} ENTRY DxeDriverEntry KIND ${ARG_KIND}
    SOURCES ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${LISTS_SOURCE}
    LINKS ${ARG_LINKS} dxe-entry)
endfunction()
# tolv_peim(NAME ENTRY routine CALLER_ID guid [GUID_HEADER header] [CONSTRUCTORS routines...] [STATUS_CODES mask]
#           SOURCES... [LINKS targets...])
# An early-phase module image (firmware build only; the process build tests the module's code as libraries).
# PeimImageEntry runs the constructors in the order given, then ENTRY; CALLER_ID names the image's file GUID.
function(tolv_peim NAME)
  cmake_parse_arguments(ARG "" "ENTRY;CALLER_ID;GUID_HEADER;STATUS_CODES" "CONSTRUCTORS;SOURCES;LINKS" ${ARGN})
  if(NOT TOLV_BUILD STREQUAL "firmware")
    return()
  endif()
  if(NOT ARG_GUID_HEADER)
    set(ARG_GUID_HEADER tolv/guids.h)
  endif()
  if(NOT ARG_STATUS_CODES)
    set(ARG_STATUS_CODES 0x07)
  endif()
  set(DECLARATIONS "")
  set(LIST "")
  foreach(ROUTINE IN LISTS ARG_CONSTRUCTORS ARG_ENTRY)
    string(APPEND DECLARATIONS "EFI_STATUS EFIAPI ${ROUTINE}(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**);\n")
  endforeach()
  foreach(ROUTINE IN LISTS ARG_CONSTRUCTORS)
    string(APPEND LIST "${ROUTINE}, ")
  endforeach()
  set(LISTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${NAME}-lists.cpp)
  file(GENERATE OUTPUT ${LISTS_FILE} CONTENT
"// Generated: ${NAME}'s constructors, entry routine and constants.
#include \"libraries/pei-platform/peim_entry.h\"
#include \"${ARG_GUID_HEADER}\"
${DECLARATIONS}
const PEIM_ROUTINE PEIM_CONSTRUCTORS[] = {${LIST}nullptr};
const PEIM_ROUTINE PEIM_ENTRY = ${ARG_ENTRY};
extern const EFI_GUID IMAGE_CALLER_ID_GUID;
const EFI_GUID IMAGE_CALLER_ID_GUID = ${ARG_CALLER_ID};
extern const UINT8 STATUS_CODE_PROPERTY_MASK;
const UINT8 STATUS_CODE_PROPERTY_MASK = ${ARG_STATUS_CODES};
")
  tolv_image(${NAME} ENTRY PeimImageEntry KIND driver SOURCES ${LISTS_FILE} ${ARG_SOURCES} LINKS peim-entry ${ARG_LINKS})
endfunction()

# tolv_fuzz(NAME SOURCES... [LINKS targets...] [RUNS count])
# A libFuzzer program over one reader of outside bytes (process build only). The test run gives it a short,
# fixed-seed run (20000 inputs unless RUNS says fewer, for a fuzzer whose inputs drive a whole command);
# `./tolv fuzz` runs every one for longer in the fuzzing build, whose coverage reaches the code under test.
function(tolv_fuzz NAME)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(NOT TOLV_BUILD STREQUAL "process")
    return()
  endif()
  add_executable(${NAME} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${NAME} PRIVATE ${TOLV_ROOT} ${TOLV_ROOT}/interfaces ${TOLV_ROOT}/tests)
  target_link_libraries(${NAME} PRIVATE ${ARG_LINKS})
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  # Exports, as a test program's: the images that a fuzzer loads take the board's seam from it.
  set_target_properties(${NAME} PROPERTIES ENABLE_EXPORTS ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY TOLV_FUZZERS ${NAME})
  add_test(NAME ${NAME} COMMAND ${NAME} -seed=1 -runs=${ARG_RUNS} -max_len=4096)
  set_tests_properties(${NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
