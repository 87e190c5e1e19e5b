# The page in headless Chromium against the native test kit (node's test
# runner, playwright-core driving Debian's chromium). Registered once its npm
# packages are installed: cd tests/browser && npm ci.
if(NOT WIN32)
  find_program(HALVEK_NODE node)
  if(HALVEK_NODE AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/node_modules/playwright-core)
    add_test(NAME browser.page
             COMMAND ${HALVEK_NODE} --test page.test.mjs
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(browser.page PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "HALVEK_BUILD_DIR=${CMAKE_BINARY_DIR};HALVEK_TEST_CA_FILE=${HALVEK_TEST_CA_CERTIFICATE};HALVEK_TEST_WINEPREFIX=${HALVEK_WINEPREFIX}")
  endif()
endif()
