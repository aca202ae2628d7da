# Speech engines on a 30 s espeak-ng recording at 48 kHz, beside reading and resampling
# the same file (see README). Uses the test kit's generated Whisper model.
add_executable(speech_bench ${CMAKE_CURRENT_LIST_DIR}/speech_bench.cpp ${PROJECT_SOURCE_DIR}/tests/speech/SpeechTestKit.cpp)
target_compile_options(speech_bench PRIVATE ${QN_WARNINGS})
target_include_directories(speech_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/speech)
target_link_libraries(speech_bench PRIVATE qn_speech)
