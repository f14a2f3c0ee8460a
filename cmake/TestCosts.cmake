# How long the longer tests run, in seconds of wall time (on the CI's flags, as many at once as their stage runs;
# the edit core's under the sanitizers). ctest starts the costliest first, so a fresh build tree, which has no record
# of earlier runs, keeps every processor busy to the end instead of meeting a long test last: the sanitizer stage ran
# its three edit core programs in the order they were declared, the longest last and alone for a minute. Tests left
# out run in under five seconds and fill in after these, in the order they were declared. The figures need only keep
# their order: after a run, build/Testing/Temporary/CTestCostData.txt has ctest's own (its third column), which it
# prefers to these.
set(tessary_test_costs
    # The edit core under AddressSanitizer and UndefinedBehaviorSanitizer (two at a time), without the tests of
    # tessary_test_parts below.
    editcore_ffi_test 35
    editcore_core_test 35
    editcore_agent_test 15
    # The gcc stage (three at a time).
    tessary_app_test 115
    bench_agent_long_project_test 114
    tessary_composition_test 62
    tessary_export_test 55
    tessary_app_audio_test 48
    tarsel_schema_test 42
    tessary_media_test 42
    tessary_speech_helper_test 36
    tessary_project_test 35
    tessary_library_test 34
    brenvale_vocabulary_test 33
    tessary_raviror_test 33
    tessary_editor_test 28
    tessary_speech_test 28
    brenvale_streaming_test 27
    quorvel_models_test 24
    tessary_agent_endpoint_test 24
    examples_media_example_export 22
    tessary_import_test 22
    brenvale_nemotron_test 20
    brenvale_asr_test 19
    examples_media_example_compose 19
    tessary_playback_test 19
    tessary_agent_endpoint_app_test 18
    tessary_chat_view_test 18
    brenvale_lfm3_test 17
    brenvale_offline_test 17
    examples_media_example_performance 17
    brenvale_audio_test 15
    model_runtime_test 15
    brenvale_auxiliary_test 12
    tessary_app_speech_test 12
    brenvale_model_hub_test 10
    tessary_mcp_sdk_test 9
    transcript_normalizer_test 9
    tessary_chat_controller_test 8
    tessary_media_analysis_test 8
    brenvale_vad_test 6
    tessary_cli_test 6
    tessary_picture_test 6
    brenvale_nemotron_settings_test 5
    project_model_test 5
    tarsel_interface_test 5
    tessary_chat_test 5)

# Tests that run as ctest entries of their own, <program>.<test> (the program given that one test as its filter),
# with their cost; the program's own entry runs the rest. The sanitizer stage's programs are each a few long tests and
# many short ones: run whole, the one that ended last ran alone for the stage's last 15 to 35 seconds. An entry whose
# test is no longer there fails ("Running 0 tests"); the test it named runs in its program's own entry meanwhile.
set(tessary_test_parts
    editcore_ffi_test ApplyProperty.KeptAndPackedPlansEqualWholeCompiles 47
    editcore_ffi_test TessaryAgentProperty.RandomProgramsPlanAndApplyAsPreviewed 40
    editcore_core_test ProjectReader.LongListsHeldFromRequestsKeepWhatDecides 37
    editcore_core_test Session.AdoptingLongPositionalListsIsRefusedForTheRequestLength 35
    editcore_core_test ProjectReader.LongCaptionBreakListsKeepWhatDecides 30
    editcore_agent_test ParseValue.CallListsOfStringsArePackedAsRead 30)

# tessary_test_parts(<program> <tests> <costs>): sets <tests> to the tests of <program> that run as entries of
# their own, and <costs> to their costs.
function(tessary_test_parts program tests_variable costs_variable)
    set(tests)
    set(costs)
    list(LENGTH tessary_test_parts length)
    math(EXPR last "${length} - 1")
    foreach(at RANGE 0 ${last} 3)
        list(GET tessary_test_parts ${at} owner)
        if(owner STREQUAL program)
            math(EXPR next "${at} + 1")
            list(GET tessary_test_parts ${next} test)
            math(EXPR next "${at} + 2")
            list(GET tessary_test_parts ${next} cost)
            list(APPEND tests ${test})
            list(APPEND costs ${cost})
        endif()
    endforeach()
    set(${tests_variable} ${tests} PARENT_SCOPE)
    set(${costs_variable} ${costs} PARENT_SCOPE)
endfunction()

# tessary_test_cost(<test> [<entries...>]): gives a test added in this folder (or the entries it was added as, one
# per level: see tessary_add_test) its cost from the table above, if it has one.
function(tessary_test_cost test)
    list(FIND tessary_test_costs ${test} at)
    if(at GREATER -1)
        math(EXPR at "${at} + 1")
        list(GET tessary_test_costs ${at} seconds)
        set(entries ${ARGN})
        if(NOT entries)
            set(entries ${test})
        endif()
        set_tests_properties(${entries} PROPERTIES COST ${seconds})
    endif()
endfunction()
