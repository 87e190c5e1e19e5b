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
