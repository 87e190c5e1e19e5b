# The certificate authority of the test mirrors, made once at configure time.
#
# Both builds share one folder (HALVEK_TEST_CA_DIR), because the Windows tests
# talk to the native mirror program: its server certificate must chain to the
# CA that the wine prefix trusts. Whichever build is configured first makes it;
# the files are made in a private folder and moved into place in one rename, so
# two builds configured at the same time cannot leave a half-made set.
#
# Results:
#   HALVEK_TEST_CA_CERTIFICATE   CA certificate, PEM (HALVEK_CA_FILE for the native test kit)
#   HALVEK_TEST_SERVER_CERTIFICATE, HALVEK_TEST_SERVER_KEY   the mirror's pair, PEM
#   HALVEK_TEST_CA_REG           registry file that puts the CA into a wine prefix's machine root store

set(HALVEK_TEST_CA_DIR "${CMAKE_SOURCE_DIR}/build/test-ca" CACHE PATH
    "Folder of the test certificate authority, shared by the native and the Windows build")

set(HALVEK_TEST_CA_CERTIFICATE ${HALVEK_TEST_CA_DIR}/ca.pem)
set(HALVEK_TEST_SERVER_CERTIFICATE ${HALVEK_TEST_CA_DIR}/server.pem)
set(HALVEK_TEST_SERVER_KEY ${HALVEK_TEST_CA_DIR}/server.key)
set(HALVEK_TEST_CA_REG ${HALVEK_TEST_CA_DIR}/test-ca.reg)

# "20,00,00,00": a number as little-endian DWORD bytes in .reg hex notation.
function(halvek_reg_dword value out)
  set(bytes "")
  foreach(shift 0 8 16 24)
    math(EXPR byte "(${value} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 digits)
    string(LENGTH "${digits}" width)
    if(width EQUAL 1)
      set(digits "0${digits}")
    endif()
    list(APPEND bytes ${digits})
  endforeach()
  list(JOIN bytes "," joined)
  set(${out} ${joined} PARENT_SCOPE)
endfunction()

# The machine root store of wine's crypt32: one key per certificate, named by
# the SHA-1 of its DER, whose "Blob" is a serialised certificate context, that
# is the property record (id 32 = the encoded certificate, reserved 1, length)
# followed by the DER bytes.
function(halvek_write_ca_reg der_file reg_file)
  file(SHA1 ${der_file} thumbprint)
  string(TOUPPER ${thumbprint} thumbprint)
  file(SIZE ${der_file} length)
  file(READ ${der_file} der HEX)
  halvek_reg_dword(32 property)
  halvek_reg_dword(1 reserved)
  halvek_reg_dword(${length} size)
  string(REGEX REPLACE "(..)" "\\1," der_bytes "${der}")
  string(REGEX REPLACE ",$" "" der_bytes "${der_bytes}")
  set(bytes "${property},${reserved},${size},${der_bytes}")
  # Short lines, joined by regedit's continuation mark: 24 bytes ("xx,") a line.
  string(LENGTH "${bytes}" total)
  set(blob "")
  set(offset 0)
  while(offset LESS total)
    string(SUBSTRING "${bytes}" ${offset} 72 piece)
    math(EXPR offset "${offset} + 72")
    if(offset LESS total)
      string(APPEND blob "${piece}\\\n  ")
    else()
      string(APPEND blob "${piece}")
    endif()
  endwhile()
  file(WRITE ${reg_file}
       "Windows Registry Editor Version 5.00\n\n"
       "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\${thumbprint}]\n"
       "\"Blob\"=hex:${blob}\n")
endfunction()

function(halvek_test_ca_complete out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(file ${HALVEK_TEST_CA_CERTIFICATE} ${HALVEK_TEST_SERVER_CERTIFICATE}
               ${HALVEK_TEST_SERVER_KEY} ${HALVEK_TEST_CA_REG})
    if(NOT EXISTS ${file})
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(halvek_make_test_ca)
  halvek_test_ca_complete(complete)
  if(complete)
    return()
  endif()

  find_program(HALVEK_OPENSSL openssl REQUIRED)
  string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef token)
  get_filename_component(parent ${HALVEK_TEST_CA_DIR} DIRECTORY)
  set(work ${parent}/.test-ca-${token})
  file(MAKE_DIRECTORY ${work})

  file(WRITE ${work}/ca.cnf
       "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ca\n"
       "[dn]\nCN = HALVEK Test CA\nO = HALVEK tests\n"
       "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
       "subjectKeyIdentifier = hash\n")
  # Wine checks the host name against DNS names only, curl and OpenSSL against
  # the IP entry: the address is given in both forms.
  file(WRITE ${work}/server.cnf
       "basicConstraints = critical, CA:FALSE\n"
       "keyUsage = critical, digitalSignature, keyEncipherment\n"
       "extendedKeyUsage = serverAuth\n"
       "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
       "subjectAltName = IP:127.0.0.1, DNS:127.0.0.1, DNS:localhost\n")

  set(steps
      "req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -config ca.cnf -keyout ca.key -out ca.pem"
      "req -new -newkey rsa:2048 -nodes -sha256 -subj /CN=127.0.0.1 -keyout server.key -out server.csr"
      "x509 -req -sha256 -days 3650 -in server.csr -CA ca.pem -CAkey ca.key -set_serial 0x${token} -extfile server.cnf -out server.pem"
      "x509 -in ca.pem -outform DER -out ca.der")
  foreach(step ${steps})
    separate_arguments(arguments UNIX_COMMAND "${step}")
    execute_process(COMMAND ${HALVEK_OPENSSL} ${arguments}
                    WORKING_DIRECTORY ${work}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      file(REMOVE_RECURSE ${work})
      message(FATAL_ERROR "test CA: openssl ${step} failed:\n${output}")
    endif()
  endforeach()
  halvek_write_ca_reg(${work}/ca.der ${work}/test-ca.reg)
  file(REMOVE ${work}/server.csr ${work}/ca.cnf ${work}/server.cnf)

  # A complete set made meanwhile by the other build wins and ours is dropped;
  # a partial one (files removed by hand) is replaced.
  halvek_test_ca_complete(complete)
  if(complete)
    file(REMOVE_RECURSE ${work})
    return()
  endif()
  file(REMOVE_RECURSE ${HALVEK_TEST_CA_DIR})
  file(RENAME ${work} ${HALVEK_TEST_CA_DIR} RESULT renamed)
  if(NOT renamed STREQUAL "0")
    file(REMOVE_RECURSE ${work})
  endif()
  message(STATUS "Test CA made in ${HALVEK_TEST_CA_DIR}")
endfunction()

halvek_make_test_ca()
