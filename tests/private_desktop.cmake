# SPDX-License-Identifier: MIT
# The private desktop: started programs, private buses, an X server with the accessibility bus,
# a PulseAudio server, a tray host, the meeting page read through AT-SPI, a real panel and
# screenshots of the screen, and the whole desktop the tray program runs in. The adapter tests that start real servers, the end-to-end suites,
# the benchmarks and the demo (tools/demo) all run in it. It needs only what the program itself
# links (and Xlib, to read the screen), so that the demo builds from the demo's packages without
# any test framework.
add_library(hushwick_private_desktop STATIC
            ${CMAKE_CURRENT_LIST_DIR}/linux/spawned_program.cpp
            ${CMAKE_CURRENT_LIST_DIR}/linux/private_bus.cpp
            ${CMAKE_CURRENT_LIST_DIR}/linux/private_session.cpp
            ${CMAKE_CURRENT_LIST_DIR}/linux/pulse_server.cpp
            ${CMAKE_CURRENT_LIST_DIR}/linux/tray_host.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e/hushwick_desktop.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e/meeting_page.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e/panel_screen.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e/user_browser.cpp)
hushwick_target_defaults(hushwick_private_desktop)
target_include_directories(hushwick_private_desktop PUBLIC ${CMAKE_CURRENT_LIST_DIR}/linux
                           ${CMAKE_CURRENT_LIST_DIR}/e2e)
# Screenshots are read straight from the X server.
pkg_check_modules(PRIVATE_DESKTOP_X11 REQUIRED IMPORTED_TARGET cairo-xlib x11)
target_link_libraries(hushwick_private_desktop PUBLIC hushwick_linux PkgConfig::PRIVATE_DESKTOP_X11)

# The names the benchmarks (and older suites) link it by.
add_library(hushwick_test_support ALIAS hushwick_private_desktop)
add_library(hushwick_e2e_support ALIAS hushwick_private_desktop)
