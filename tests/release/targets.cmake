# A release record signed by an independent signer: OpenSSL's Ed25519, raw
# input, with a key of its own; read by the record tests of both builds.
find_program(HALVEK_OPENSSL openssl REQUIRED)
set(HALVEK_OPENSSL_RELEASE ${HALVEK_FIXTURES}/openssl-release)
add_custom_command(
  OUTPUT ${HALVEK_OPENSSL_RELEASE}/message ${HALVEK_OPENSSL_RELEASE}/signature ${HALVEK_OPENSSL_RELEASE}/public.der
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEK_OPENSSL_RELEASE}
  COMMAND ${HALVEK_OPENSSL} genpkey -algorithm ed25519 -out ${HALVEK_OPENSSL_RELEASE}/key.pem
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/release/fixtures/message.json
          ${HALVEK_OPENSSL_RELEASE}/message
  COMMAND ${HALVEK_OPENSSL} pkeyutl -sign -rawin -inkey ${HALVEK_OPENSSL_RELEASE}/key.pem
          -in ${HALVEK_OPENSSL_RELEASE}/message -out ${HALVEK_OPENSSL_RELEASE}/signature
  COMMAND ${HALVEK_OPENSSL} pkey -in ${HALVEK_OPENSSL_RELEASE}/key.pem -pubout -outform DER
          -out ${HALVEK_OPENSSL_RELEASE}/public.der
  DEPENDS release/fixtures/message.json
  COMMENT "Signing a release record with OpenSSL")
add_custom_target(openssl-release-fixture ALL DEPENDS ${HALVEK_OPENSSL_RELEASE}/signature)
add_dependencies(test_release openssl-release-fixture)

# The release tests' ZIP archives, made on the build host in both builds by
# writers other than the launcher (Python's zipfile, Info-ZIP zip, 7-Zip,
# bsdtar), among them a ZIP64 archive beyond 4 GiB that is mostly a hole.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(HALVEK_ZIP_FIXTURES ${HALVEK_FIXTURES}/zip)
add_custom_command(
  OUTPUT ${HALVEK_ZIP_FIXTURES}/stamp
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py ${HALVEK_ZIP_FIXTURES}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py
  COMMENT "Making the ZIP archives of the release tests")
add_custom_target(zip-fixtures ALL DEPENDS ${HALVEK_ZIP_FIXTURES}/stamp)
if(TARGET test_release)
  add_dependencies(test_release zip-fixtures)
endif()
if(TARGET test_release)
  target_link_libraries(test_release PRIVATE halvek_release)
endif()
