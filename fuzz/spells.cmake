qn_fuzz(fuzz_toml_readers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_toml_readers.cpp DEPS qn_spells qn_config qn_core)
