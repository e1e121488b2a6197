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
foreach(icon "16x16:16x16" "22x22:22x22" "24x24:24x24" "32x32:32x32" "48x48:48x48"
    "64x64:64x64" "128x128:128x128" "256x256:128x128@2x")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}.png
          DESTINATION share/icons/hicolor/${size}/apps RENAME com.tarnix.app.png)
endforeach()
# The desktop entry, written by the code that writes the program's autostart entry.
add_executable(tarnix_desktop_entry ${PROJECT_SOURCE_DIR}/tools/desktop-entry/desktop_entry_main.cpp)
target_link_libraries(tarnix_desktop_entry PRIVATE tarnix_shell)
# The link and the desktop entry name the prefix given at install time (cmake --install
# --prefix), which may differ from the configured one.
install(CODE "set(desktop_entry_tool \"$<TARGET_FILE:tarnix_desktop_entry>\")")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(entry "${root}/share/applications/com.tarnix.app.desktop")
  file(MAKE_DIRECTORY "${root}/bin" "${root}/share/applications")
  file(CREATE_LINK ../lib/tarnix/tarnix "${root}/bin/tarnix" SYMBOLIC)
  execute_process(COMMAND "${desktop_entry_tool}" "${CMAKE_INSTALL_PREFIX}/lib/tarnix/tarnix"
    OUTPUT_FILE "${entry}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${entry}")
  endif()
  message(STATUS "Installing: ${root}/bin/tarnix, ${entry}")
]])
