# What `cmake --install` lays down, in the layout of an installation: the program in bin/, what it finds
# beside itself in lib/zaltrin/ (engines, their libraries, the models that ship, the notices), and for the
# desktop the entry, the icon in the hicolor theme's sizes and the AppStream metadata under share/. One
# staged installation of it (target `stage`, build/stage/usr) feeds both packages: the Debian package
# (target `deb`, scripts/deb) and the update package (target `update_package`, scripts/package).
set(ZALTRIN_APP_ID ru.zaltrin.desktop)
set(ZALTRIN_STAGE ${CMAKE_BINARY_DIR}/stage)

# ---- the icon in the theme's sizes, from the one picture -----------------------------------------------
set(ZALTRIN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(ZALTRIN_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(ZALTRIN_ICON_FILES)
foreach(size ${ZALTRIN_ICON_SIZES})
  list(APPEND ZALTRIN_ICON_FILES ${ZALTRIN_ICON_DIR}/${size}x${size}/apps/${ZALTRIN_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${ZALTRIN_ICON_FILES}
  COMMAND zaltrin-icon-sizes --source ${CMAKE_SOURCE_DIR}/resources/icons/icon.png --name ${ZALTRIN_APP_ID}
          --out ${ZALTRIN_ICON_DIR} ${ZALTRIN_ICON_SIZES}
  DEPENDS zaltrin-icon-sizes ${CMAKE_SOURCE_DIR}/resources/icons/icon.png
  COMMENT "Making the icon's sizes"
  VERBATIM)
add_custom_target(zaltrin_icons ALL DEPENDS ${ZALTRIN_ICON_FILES})

# ---- the AppStream metadata: this version, released on the day of the commit it is built from ---------
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs OUTPUT_VARIABLE ZALTRIN_RELEASE_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
if(git_failed OR NOT ZALTRIN_RELEASE_DATE)
  string(TIMESTAMP ZALTRIN_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
configure_file(${CMAKE_SOURCE_DIR}/resources/linux/${ZALTRIN_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${ZALTRIN_APP_ID}.metainfo.xml @ONLY)

# ---- the installation ----------------------------------------------------------------------------------
# The release program (src/shell/CMakeLists.txt), never the development build of build/bin.
install(TARGETS zaltrin_release RUNTIME DESTINATION bin)
# Everything in the resource folder ships, but scripts/engines' stamp of what it put there (it names the
# build's folders) and the diarization models that scripts/fetch-models may have put there: no model that
# the build does not provide ships (README, "Engines and models").
install(DIRECTORY ${ZALTRIN_RESOURCE_DIR}/ DESTINATION lib/zaltrin USE_SOURCE_PERMISSIONS
        PATTERN ".engines*" EXCLUDE
        PATTERN "sherpa-models/segmentation.onnx" EXCLUDE PATTERN "sherpa-models/embedding.onnx" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${ZALTRIN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/${ZALTRIN_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${ZALTRIN_ICON_DIR} DESTINATION share/icons)
# The terminal commands: the manual page (compressed, without a time stamp) and bash completion.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zaltrin.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/resources/linux/zaltrin.1 > ${CMAKE_BINARY_DIR}/zaltrin.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/linux/zaltrin.1)
add_custom_target(zaltrin_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/zaltrin.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/zaltrin.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/zaltrin.bash-completion DESTINATION share/bash-completion/completions
        RENAME zaltrin)
# The engines' libraries are loaded, never run: they lose the execute bits the engine builds gave them.
# `--strip` strips the program; the engines and libraries of the resource folder are files to the
# installation, so they are stripped here (their symbol tables are not needed to run them).
install(CODE [[
  file(GLOB_RECURSE shipped LIST_DIRECTORIES false "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/zaltrin/*")
  foreach(file ${shipped})
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(READ ${file} head LIMIT 4 HEX)
    if(CMAKE_INSTALL_DO_STRIP AND head STREQUAL "7f454c46")
      execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note ${file}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
]])

# ---- the staged installation and the two packages --------------------------------------------------------
add_custom_target(stage
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZALTRIN_STAGE}
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ZALTRIN_STAGE} ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
          --prefix /usr --strip
  COMMENT "Staging the installation in ${ZALTRIN_STAGE}"
  VERBATIM)
add_dependencies(stage zaltrin_release zaltrin_icons zaltrin_manual zaltrin_engine_programs)
add_custom_target(deb
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/deb --stage ${ZALTRIN_STAGE}/usr --version ${PROJECT_VERSION}
          --out ${CMAKE_BINARY_DIR}
  COMMENT "Building the Debian package"
  VERBATIM)
add_dependencies(deb stage)
# Signed when ZALTRIN_SIGN_KEY names a minisign secret key.
add_custom_target(update_package
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package --stage ${ZALTRIN_STAGE}/usr --version ${PROJECT_VERSION}
          --out ${CMAKE_BINARY_DIR}
  COMMENT "Building the update package"
  VERBATIM)
add_dependencies(update_package stage)
