#pragma once

#include "store/Migrator.h"

namespace qn {

// The card database's schema steps, registered in order: "v1_create_tables",
// "v2_add_fts", "v3_add_system_prompts", "v4_linux_parity", "v5_block_trash",
// "v6_turn_model_id", "v7_private_flag", "v8_list_indexes", "v9_private_folder_indexes",
// "v10_guide_marks", "v11_card_changes", "v12_card_change_ids".
sql::Migrator appMigrator();

}  // namespace qn
