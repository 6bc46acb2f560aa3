# The touch controls' images (jump and shift-lock buttons in both states, the
# joystick ring and knob), generated at build time.
qg_add_generator(gen_touch_images
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_touch_images.cpp
  OUTPUTS ${CMAKE_SOURCE_DIR}/assets/jump_unpressed.png ${CMAKE_SOURCE_DIR}/assets/jump_pressed.png
          ${CMAKE_SOURCE_DIR}/assets/shiftlock_on.png ${CMAKE_SOURCE_DIR}/assets/shiftlock_off.png
          ${CMAKE_SOURCE_DIR}/assets/joystick_base.png ${CMAKE_SOURCE_DIR}/assets/joystick_point.png
  ARGS assets
  LIBS PkgConfig::QGDEPS)
