# A session folder for the LV2 plugin as jalv saves one, holding only the bank property;
# sourced by bash.
# shellcheck shell=bash

lv2_bank_session() {  # DIR BANK
    local dir=$1 bank=$2 plugin=urn:quelvane:synth
    mkdir -p "$dir"
    cat >"$dir/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$plugin> ; rdfs:seeAlso <state.ttl> .
TTL
    cat >"$dir/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$plugin> ;
    state:state [ <$plugin#bank> <file://$bank> ] .
TTL
}
