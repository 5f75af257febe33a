# norvane_install_gzipped(FILE DESTINATION): installs FILE (a path in the
# build tree) as FILE.gz, compressed at build time, as man pages and the
# changelog are installed. -n leaves the name and time out of the archive, so
# the same file always gives the same bytes.

find_program(GZIP gzip REQUIRED)

function(norvane_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(compressed ${file}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${GZIP} -9 -n -c ${file} > ${compressed}
    DEPENDS ${file}
    COMMENT "Compressing ${name}")
  string(MAKE_C_IDENTIFIER "norvane_gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
