# The installed layout: one application folder of Tarnix's own, which the self-updater
# replaces whole, plus what the desktop finds by the freedesktop conventions.
#
#   <prefix>/lib/tarnix/tarnix                    the program (its pages are compiled in)
#   <prefix>/lib/tarnix/tarnix-web.so             its web views, opened once its tray is up
#   <prefix>/bin/tarnix                           a link to it
#   <prefix>/share/applications/com.tarnix.app.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/com.tarnix.app.png

set(TARNIX_APP_FOLDER lib/tarnix)
install(TARGETS tarnix RUNTIME DESTINATION ${TARNIX_APP_FOLDER})
# The program looks for the module in its own folder.
install(TARGETS tarnix_web LIBRARY DESTINATION ${TARNIX_APP_FOLDER})
foreach(icon "32x32:32x32" "128x128:128x128" "256x256:128x128@2x")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}.png
          DESTINATION share/icons/hicolor/${size}/apps RENAME com.tarnix.app.png)
endforeach()
# The link and the desktop entry name the prefix given at install time (cmake --install
# --prefix), which may differ from the configured one.
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  desktop_entry_exec_argument(exec "${CMAKE_INSTALL_PREFIX}/lib/tarnix/tarnix")
  desktop_entry_string(icon "com.tarnix.app")
  file(MAKE_DIRECTORY "${root}/bin" "${root}/share/applications")
  file(CREATE_LINK ../lib/tarnix/tarnix "${root}/bin/tarnix" SYMBOLIC)
  file(WRITE "${root}/share/applications/com.tarnix.app.desktop"
"[Desktop Entry]
Type=Application
Name=Tarnix
Comment=AI text and voice workflow utility
Exec=${exec}
Icon=${icon}
Categories=Utility;
StartupNotify=false
")
  message(STATUS "Installing: ${root}/bin/tarnix, ${root}/share/applications/com.tarnix.app.desktop")
]])
