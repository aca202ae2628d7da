qn_fuzz(fuzz_card_body SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_card_body.cpp DEPS qn_blocks)
