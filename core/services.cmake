target_sources(plandek_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wait_helper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_manager.cpp)
