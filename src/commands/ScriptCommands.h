#pragma once
// The script commands of the pipeline tools. They register themselves with the script host when
// this library is loaded; the functions are named here so that tests can call them directly.
class Value;

Value* grax_animerge_cf(Value** args, int count);
Value* grax_animergeFlags_cf(Value** args, int count);
Value* grax_burner_cf(Value** args, int count);
Value* grax_burner_reset_cf(Value** args, int count);
Value* grax_p4_openoradd_cf(Value** args, int count);
Value* grax_p4_reset_cf(Value** args, int count);
Value* grax_pipeline_sourcetointermediate_cf(Value** args, int count);
Value* grax_pipeline_sourcetogeneric_cf(Value** args, int count);
Value* grax_pipeline_sourcetofinal_cf(Value** args, int count);

// The merge's two switches (both true at start).
bool AnimergeExportsModel();
bool AnimergeExportsTextures();
