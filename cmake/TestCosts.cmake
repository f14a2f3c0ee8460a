# How long the longer tests run, in seconds of wall time (on the CI's flags, as many at once as their stage runs;
# the edit core's under the sanitizers). ctest starts the costliest first, so a fresh build tree, which has no record
# of earlier runs, keeps every processor busy to the end instead of meeting a long test last: the sanitizer stage ran
# its three edit core programs in the order they were declared, the longest last and alone for a minute. Tests left
# out run in under five seconds and fill in after these, in the order they were declared. The figures need only keep
# their order: after a run, build/Testing/Temporary/CTestCostData.txt has ctest's own (its third column), which it
# prefers to these.
set(tessary_test_costs
    # The edit core under AddressSanitizer and UndefinedBehaviorSanitizer.
    editcore_ffi_test 117
    editcore_core_test 72
    editcore_agent_test 32
    # The gcc stage (three at a time).
    tessary_app_test 76
    bench_agent_long_project_test 60
    tessary_composition_test 49
    tessary_app_audio_test 45
    tessary_export_test 45
    tessary_media_test 35
    tessary_speech_helper_test 31
    quorvel_models_test 21
    tessary_speech_test 17
    tessary_project_test 17
    tessary_agent_endpoint_test 16
    tessary_editor_test 15
    tessary_library_test 12
    tessary_import_test 12
    tessary_agent_endpoint_app_test 12
    tarsel_json_test 11
    tessary_chat_view_test 10
    tessary_raviror_test 10
    brenvale_vocabulary_test 9
    brenvale_streaming_test 8
    brenvale_asr_test 8
    examples_media_example_performance 8
    brenvale_offline_test 8
    brenvale_nemotron_test 8
    tessary_playback_test 7
    examples_media_example_export 7
    examples_media_example_compose 7
    brenvale_audio_test 6
    tessary_app_speech_test 6
    brenvale_lfm3_test 6
    model_runtime_test 6
    transcript_normalizer_test 5
    tessary_chat_test 5
    brenvale_model_hub_test 5)

# tessary_test_cost(<test>): gives a test added in this folder its cost from the table above, if it has one.
function(tessary_test_cost test)
    list(FIND tessary_test_costs ${test} at)
    if(at GREATER -1)
        math(EXPR at "${at} + 1")
        list(GET tessary_test_costs ${at} seconds)
        set_tests_properties(${test} PROPERTIES COST ${seconds})
    endif()
endfunction()
