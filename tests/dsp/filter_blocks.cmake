# Equalizers, crossovers and dynamics.
plandek_script_test(dsp_xover_designs LABEL dsp
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/check_xover.py
  TIMEOUT 600)
plandek_test(test_dsp_models LABEL dsp
  SOURCES test_xover_design.cpp test_dsp_rules.cpp
  DEPS plandek_dsp)
plandek_test(test_dsp_filter_blocks LABEL dsp
  SOURCES test_filter_blocks.cpp
  DEPS plandek_dsp plandek_devices)
plandek_test(test_dsp_processor_filters LABEL dsp
  SOURCES test_processor_filters.cpp
  DEPS plandek_models plandek_dsp plandek_channels plandek_devices)
plandek_script_test(dsp_filter_blocks_cli LABEL dsp
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/filter_blocks_cli.py)
