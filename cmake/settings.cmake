# Writes the settings unit of the shipped build from the cache variables.
function(halvek_settings_source output)
  set(names PERSONAL SYNC_BASES MANIFEST_NAME LAUNCHER_VERSION RELEASE_CHANNEL RELEASE_KEY SYNC_AUTH GAME_SERVER)
  foreach(name ${names})
    # A raw string literal keeps every byte of the value as it was given.
    set(HALVEK_${name}_LITERAL "R\"halvek(${HALVEK_${name}})halvek\"")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/shipped_settings.cpp.in ${output} @ONLY)
endfunction()
