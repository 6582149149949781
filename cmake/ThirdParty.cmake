# H3 and NumKong are compiled from the pinned source distributions that
# third_party/fetch.py unpacks (hash-checked) into third_party/_src.
set(TREKORA_THIRD_PARTY "${CMAKE_CURRENT_SOURCE_DIR}/third_party")
set(TREKORA_H3_ROOT "${TREKORA_THIRD_PARTY}/_src/h3/src/h3lib")
set(TREKORA_NUMKONG_ROOT "${TREKORA_THIRD_PARTY}/_src/numkong")

if(NOT EXISTS "${TREKORA_H3_ROOT}/VERSION" OR NOT EXISTS "${TREKORA_NUMKONG_ROOT}/VERSION")
  find_package(Python 3.11 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" "${TREKORA_THIRD_PARTY}/fetch.py"
    COMMAND_ERROR_IS_FATAL ANY)
endif()

# --- H3 (official C library, v4) -------------------------------------------
file(READ "${TREKORA_H3_ROOT}/VERSION" H3_VERSION)
string(STRIP "${H3_VERSION}" H3_VERSION)
string(REPLACE "." ";" H3_VERSION_LIST "${H3_VERSION}")
list(GET H3_VERSION_LIST 0 H3_VERSION_MAJOR)
list(GET H3_VERSION_LIST 1 H3_VERSION_MINOR)
list(GET H3_VERSION_LIST 2 H3_VERSION_PATCH)
set(TREKORA_H3_INCLUDE "${CMAKE_CURRENT_BINARY_DIR}/h3/include")
configure_file("${TREKORA_H3_ROOT}/src/h3lib/include/h3api.h.in"
               "${TREKORA_H3_INCLUDE}/h3api.h")
file(GLOB TREKORA_H3_SOURCES "${TREKORA_H3_ROOT}/src/h3lib/lib/*.c")
add_library(trekora_h3 STATIC ${TREKORA_H3_SOURCES})
target_include_directories(trekora_h3 SYSTEM PUBLIC "${TREKORA_H3_INCLUDE}")
target_include_directories(trekora_h3 PRIVATE "${TREKORA_H3_ROOT}/src/h3lib/include")
target_compile_definitions(trekora_h3 PUBLIC H3_PREFIX= PRIVATE BUILDING_H3=1 H3_HAVE_VLA)
set_target_properties(trekora_h3 PROPERTIES C_STANDARD 11)
target_link_libraries(trekora_h3 PRIVATE m)

# --- NumKong (SIMD kernels with run-time dispatch) -----------------------------
# The kernels for every instruction set are compiled into one library through
# per-function target attributes; at load time the library asks the processor
# what it supports and fills its dispatch table. Which instruction sets get
# compiled at all depends on what the compiler can emit, so each one is probed
# with the library's own probe sources and flags (GCC/Clang spelling).
set(TREKORA_NUMKONG_PROBES_X86
  "HASWELL|x86_haswell.c|-mavx2 -mfma -mf16c"
  "SKYLAKE|x86_skylake.c|-mavx512f -mavx512bw -mavx512dq -mavx512vl"
  "ICELAKE|x86_icelake.c|-mavx512vnni -mavx512vl"
  "GENOA|x86_genoa.c|-mavx512bf16 -mavx512vl"
  "SAPPHIRE|x86_sapphire.c|-mavx512fp16 -mavx512vl"
  "SAPPHIREAMX|x86_sapphireamx.c|-mamx-tile -mamx-int8 -mamx-bf16 -mavx512fp16"
  "GRANITEAMX|x86_graniteamx.c|-mamx-tile -mamx-fp16"
  "DIAMOND|x86_diamond.c|-mavx10.2-512"
  "TURIN|x86_turin.c|-mavx512vp2intersect -mavx512bf16"
  "ALDER|x86_alder.c|-mavxvnni"
  "SIERRA|x86_sierra.c|-mavxvnniint8")
set(TREKORA_NUMKONG_PROBES_ARM
  "NEON|arm_neon.c|-march=armv8-a+simd"
  "NEONHALF|arm_neon_half.c|-march=armv8.2-a+simd+fp16"
  "NEONSDOT|arm_neon_sdot.c|-march=armv8.2-a+dotprod"
  "NEONBFDOT|arm_neon_bfdot.c|-march=armv8.6-a+simd+bf16"
  "NEONFHM|arm_neon_fhm.c|-march=armv8.2-a+simd+fp16+fp16fml"
  "NEONFP8|arm_neonfp8.c|-march=armv8-a+simd+fp8dot4"
  "SVE|arm_sve.c|-march=armv8.2-a+sve"
  "SVEHALF|arm_sve_half.c|-march=armv8.2-a+sve+fp16"
  "SVEBFDOT|arm_sve_bfdot.c|-march=armv8.2-a+sve+bf16"
  "SVESDOT|arm_sve_sdot.c|-march=armv8.2-a+sve+dotprod"
  "SVE2|arm_sve2.c|-march=armv8.2-a+sve2"
  "SVE2P1|arm_sve2p1.c|-march=armv8.2-a+sve2p1"
  "SME|arm_sme.c|-march=armv8-a+sme"
  "SME2|arm_sme2.c|-march=armv8-a+sme2"
  "SME2P1|arm_sme2p1.c|-march=armv8-a+sme2p1"
  "SMEF64|arm_sme_f64.c|-march=armv8-a+sme+sme-f64f64"
  "SMEHALF|arm_sme_half.c|-march=armv8-a+sme+sme-f16f16"
  "SMEBF16|arm_sme_bf16.c|-march=armv8-a+sme2+sme-b16b16"
  "SMEBI32|arm_sme_bi32.c|-march=armv8-a+sme2"
  "SMELUT2|arm_sme_lut2.c|-march=armv8-a+sme2+sme-lutv2"
  "SMEFA64|arm_sme_fa64.c|-march=armv8-a+sme+sme-fa64")

# Baseline of the whole library: the oldest processor of the architecture, and
# no auto-vectorisation, so the serial fallbacks stay serial (the vector
# kernels use explicit intrinsics). Clang accepts GCC's vectoriser switches.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" TREKORA_PROCESSOR)
if(APPLE AND CMAKE_OSX_ARCHITECTURES)
  list(GET CMAKE_OSX_ARCHITECTURES 0 TREKORA_PROCESSOR)
endif()
set(TREKORA_NUMKONG_PROBES "")
set(TREKORA_NUMKONG_BASELINE -fno-tree-vectorize -fno-tree-slp-vectorize)
if(TREKORA_PROCESSOR MATCHES "^(x86_64|amd64|x64)$")
  set(TREKORA_NUMKONG_PROBES ${TREKORA_NUMKONG_PROBES_X86})
  if(NOT APPLE)
    list(PREPEND TREKORA_NUMKONG_BASELINE -march=x86-64)
  endif()
elseif(TREKORA_PROCESSOR MATCHES "^(arm64|aarch64)$")
  set(TREKORA_NUMKONG_PROBES ${TREKORA_NUMKONG_PROBES_ARM})
  if(NOT APPLE)
    list(PREPEND TREKORA_NUMKONG_BASELINE -march=armv8-a)
  endif()
endif()

set(TREKORA_NUMKONG_TARGETS "")
foreach(probe ${TREKORA_NUMKONG_PROBES})
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 isa)
  list(GET probe 1 source)
  list(GET probe 2 flags)
  if(NOT DEFINED TREKORA_NUMKONG_HAS_${isa})
    separate_arguments(flags_list UNIX_COMMAND "${flags}")
    try_compile(TREKORA_NUMKONG_HAS_${isa}
      SOURCES "${TREKORA_NUMKONG_ROOT}/probes/${source}"
      COMPILE_DEFINITIONS ${flags_list}
      NO_CACHE)
    set(TREKORA_NUMKONG_HAS_${isa} ${TREKORA_NUMKONG_HAS_${isa}} CACHE INTERNAL "")
  endif()
  if(TREKORA_NUMKONG_HAS_${isa})
    list(APPEND TREKORA_NUMKONG_TARGETS NK_TARGET_${isa}=1)
    list(APPEND TREKORA_NUMKONG_ENABLED ${isa})
  else()
    list(APPEND TREKORA_NUMKONG_TARGETS NK_TARGET_${isa}=0)
  endif()
endforeach()
message(STATUS "NumKong kernels compiled for: serial ${TREKORA_NUMKONG_ENABLED}")

# Only the dispatcher and the per-type dispatch tables: the tile-parallel
# runner and the Python module of the distribution serve its own bindings.
file(GLOB TREKORA_NUMKONG_SOURCES
  "${TREKORA_NUMKONG_ROOT}/c/numkong.c"
  "${TREKORA_NUMKONG_ROOT}/c/dispatch_*.c")
add_library(trekora_numkong STATIC ${TREKORA_NUMKONG_SOURCES})
# SYSTEM: our -Wall must not report on the library's headers.
target_include_directories(trekora_numkong SYSTEM
  PUBLIC "${TREKORA_NUMKONG_ROOT}/include")
target_include_directories(trekora_numkong PRIVATE "${TREKORA_NUMKONG_ROOT}/c")
# NK_DYNAMIC would mark every dispatched entry point with default visibility;
# left empty, they follow the hidden preset and stay inside the extension.
target_compile_definitions(trekora_numkong
  PUBLIC NK_DYNAMIC_DISPATCH=1 NK_DYNAMIC= NK_NATIVE_F16=0 NK_NATIVE_BF16=0
  PRIVATE ${TREKORA_NUMKONG_TARGETS})
target_compile_options(trekora_numkong PRIVATE -O3 -w ${TREKORA_NUMKONG_BASELINE})
set_target_properties(trekora_numkong PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_link_libraries(trekora_numkong PRIVATE m)
