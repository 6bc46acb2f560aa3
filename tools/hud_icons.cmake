# The HUD's icon images, drawn at build time.
set(QG_HUD_ICONS dark_nineslice.png bubble_nineslice.png bubble_bottom.png menu.png chat_closed.png chat_open.png
  chat_unread.png badges/creator.png badges/content-creator.png badges/verified.png badges/shield.png badges/tester.png
  badges/junior.png badges/friend.png badges/friend-request.png music.png tools/more.png emote_wheel.png emote_wheel_select.png)
set(QG_HUD_ICON_FILES)
foreach(icon ${QG_HUD_ICONS})
  list(APPEND QG_HUD_ICON_FILES ${CMAKE_SOURCE_DIR}/assets/${icon})
endforeach()
qg_add_generator(gen_hud_icons
  SOURCES ${CMAKE_SOURCE_DIR}/tools/gen_hud_icons.cpp
  OUTPUTS ${QG_HUD_ICON_FILES}
  ARGS assets
  LIBS PkgConfig::QGDEPS)
