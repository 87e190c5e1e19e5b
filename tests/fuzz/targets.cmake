# One fuzz target per parser of outside input, each one source with a
# LLVMFuzzerTestOneInput. In the fuzz build (HALVEK_FUZZ, clang) each becomes
# a libFuzzer program fuzz-<name>; in the native and Windows builds each is
# linked with the replay driver and runs over its seed corpus as a test.
set(HALVEK_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HALVEK_FUZZ_TARGETS
  manifest:halvek_sync
  sync_index:halvek_sync
  ready:halvek_selfupdate
  release_record:halvek_release
  signature:halvek_release
  signing:halvek_release
  zip_reader:halvek_release
  unpack:halvek_release
  pe_image:halvek_install
  path_rule:halvek_platform
  case_fold:halvek_base
  channel_list:halvek_status
  base64:halvek_base
  json_reader:halvek_base
  chunk_map:halvek_platform
  two_level_map:halvek_platform
  chunker:halvek_platform
  control_handler:halvek_control)

foreach(item ${HALVEK_FUZZ_TARGETS})
  string(REPLACE ":" ";" parts ${item})
  list(GET parts 0 name)
  list(GET parts 1 library)
  if(HALVEK_FUZZ)
    add_executable(fuzz-${name} ${HALVEK_FUZZ_DIR}/${name}_fuzz.cpp)
    # libFuzzer's own runtime is built against libstdc++; the code under test uses libc++.
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer -Wl,-lstdc++)
  else()
    add_executable(fuzz-${name} ${HALVEK_FUZZ_DIR}/${name}_fuzz.cpp ${HALVEK_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME fuzz.${name} COMMAND fuzz-${name} ${HALVEK_FUZZ_DIR}/corpus/${name})
    if(WIN32)
      # Only the replay's own last line counts: under wine a program that did not run may end with 0.
      set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${HALVEK_WINEPREFIX}"
        PASS_REGULAR_EXPRESSION "replayed [1-9][0-9]* inputs")
    endif()
  endif()
  target_include_directories(fuzz-${name} PRIVATE ${HALVEK_FUZZ_DIR})
  target_link_libraries(fuzz-${name} PRIVATE ${library})
endforeach()

# The release record's target signs what it makes with the tests' fixed key,
# so that mutated records reach the checks behind the signature.
target_sources(fuzz-release_record PRIVATE ${HALVEK_FUZZ_DIR}/../support/release_signing.cpp)
target_include_directories(fuzz-release_record PRIVATE ${HALVEK_FUZZ_DIR}/..)

# The signing target signs with the same key; in the fuzz build it holds the
# launcher's verdict to OpenSSL's Ed25519 as well.
target_sources(fuzz-signing PRIVATE ${HALVEK_FUZZ_DIR}/../support/release_signing.cpp)
target_include_directories(fuzz-signing PRIVATE ${HALVEK_FUZZ_DIR}/..)
if(HALVEK_FUZZ)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(fuzz-signing PRIVATE OpenSSL::Crypto)
  target_compile_definitions(fuzz-signing PRIVATE HALVEK_FUZZ_OPENSSL)
endif()
