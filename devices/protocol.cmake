find_package(ZLIB REQUIRED)
target_sources(plandek_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexo_oscdevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexo_preseteable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexo_oscpreseteable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_link.cpp)
target_link_libraries(plandek_devices PUBLIC plandek_osc plandek_legacy ZLIB::ZLIB)
