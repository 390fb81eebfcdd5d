// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/element.h"

#include "weftlens/config.h"
#include "weftlens/output.h"
#include "weftlens/plugin.h"
#include "weftlens/properties.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Prints the rank, then each metadata entry the factory reports, then a documentation link if one
// can be built. plugin may be null, in which case the link is left out.
void print_factory_details_info(MwfElementFactory *factory, MwfPlugin *plugin) {
  char s[64];
  int rank = mwf_plugin_feature_get_rank(MWF_PLUGIN_FEATURE(factory));
  n_print_text(HEADING_COLOR, "Factory Details:", RESET_COLOR, "\n");
  push_indent();
  n_print_text(PROP_NAME_COLOR, left_in("Rank", 25), RESET_COLOR, get_rank_name(rank, s), " (",
               rank, ")", RESET_COLOR, "\n");

  gboolean has_doc_uri = FALSE;
  gchar **keys = mwf_element_factory_get_metadata_keys(factory);
  for (gchar **k = keys; k != nullptr && *k != nullptr; k++) {
    const gchar *val = mwf_element_factory_get_metadata(factory, *k);
    // An element that names its own documentation page has just had it listed as metadata, so the
    // flag suppresses the generated link below.
    if (strcmp(*k, "doc-uri") == 0)
      has_doc_uri = TRUE;
    // Only the first letter is raised, on a copy: "long-name" is shown as "Long-name". The lookup
    // above needs the key in its original spelling.
    std::string key = *k;
    if (!key.empty())
      key[0] = g_ascii_toupper(key[0]);
    n_print_text(PROP_NAME_COLOR, left_in(key.c_str(), 25), RESET_COLOR, val, RESET_COLOR, "\n");
  }
  g_strfreev(keys);

  if (plugin != nullptr && !has_doc_uri && !mwf_element_factory_get_skip_documentation(factory) &&
      plugin_has_documentation(plugin)) {
    const gchar *plugin_name = mwf_plugin_get_name(plugin);
    const gchar *factory_name = mwf_object_get_name(MWF_OBJECT(factory));
    GList *features = mwf_registry_get_feature_list_by_plugin(mwf_registry_get(), plugin_name);
    // The link depends on how many features the plugin has. With exactly one, the element is
    // documented on the plugin's own page and the link is an anchor, base/plugin/#factory-page;
    // otherwise it has a page of its own, base/plugin/factory.html.
    if (features != nullptr && features->next == nullptr)
      n_print_text(PROP_NAME_COLOR, left_in("Documentation", 25), RESET_COLOR, RESET_COLOR,
                   WEFTLENS_DOC_BASE, "/", plugin_name, "/#", factory_name, "-page", RESET_COLOR,
                   "\n");
    else
      n_print_text(PROP_NAME_COLOR, left_in("Documentation", 25), RESET_COLOR, RESET_COLOR,
                   WEFTLENS_DOC_BASE, "/", plugin_name, "/", factory_name, ".html", RESET_COLOR,
                   "\n");
    mwf_plugin_feature_list_free(features);
  }
  pop_indent();
  n_print_text("\n");
}

// Tests the instance's flag word against a fixed table, so several lines may appear, or the
// heading alone when no listed bit is set. The values 0x80 and 0x100 are tested again in
// print_clocking_info and must stay the same in both places.
void print_element_flag_info(MwfElement *element) {
  static const struct {
    guint bit;
    const char *name;
  } flags[] = {{0x10, "LOCKED_STATE"},  {0x20, "SINK"},           {0x40, "SOURCE"},
               {0x80, "PROVIDE_CLOCK"}, {0x100, "REQUIRE_CLOCK"}, {0x200, "REQUIRE_INDEXABLE"}};
  n_print_text(HEADING_COLOR, "Element Flags", RESET_COLOR, ":\n");
  push_indent();
  guint set = MWF_OBJECT_FLAGS(element);
  for (const auto &f : flags)
    if (set & f.bit)
      n_print_text("- ", DATATYPE_COLOR, f.name, RESET_COLOR, "\n");
  pop_indent();
  n_print_text("\n");
}

// A pad template's caps, parsed once per distinct text: plugins repeat a few caps across all
// their factories, and -a shows every factory.
MwfCaps *template_caps(MwfStaticCaps *static_caps) {
  // The key is built from the caps text, so static_caps->string must not be null;
  // print_pad_templates_info checks that before calling.
  static auto *parsed = new std::unordered_map<std::string, MwfCaps *>; // kept to the end
  // try_emplace inserts a null placeholder and reports whether the text is new, so one lookup
  // serves both cases. A text whose parse yields null stays in the map as null and is not parsed
  // again.
  auto [it, fresh] = parsed->try_emplace(static_caps->string, nullptr);
  if (fresh)
    it->second = mwf_static_caps_get(static_caps);
  // The map keeps its own reference and the caller gets another, which it has to drop.
  return it->second != nullptr ? mwf_caps_ref(it->second) : nullptr;
}

void print_pad_templates_info(MwfElement *element, MwfElementFactory *factory) {
  n_print_text(HEADING_COLOR, "Pad Templates", RESET_COLOR, ":\n");
  push_indent();
  if (mwf_element_factory_get_num_pad_templates(factory) == 0) {
    n_print_text(RESET_COLOR, "none", RESET_COLOR, "\n");
    pop_indent();
    return;
  }
  // Sorting relinks list nodes, so it works on a copy and leaves the factory's list in its own
  // order. The copy is shallow: the templates still belong to the factory, and only the nodes are
  // freed at the end.
  GList *pads = g_list_copy((GList *)mwf_element_factory_get_static_pad_templates(factory));
  pads = g_list_sort(pads, mwf_static_pad_compare_func);
  for (GList *l = pads; l != nullptr; l = l->next) {
    auto *padtemplate = static_cast<MwfStaticPadTemplate *>(l->data);
    const char *dir = padtemplate->direction == MWF_PAD_SRC    ? "SRC"
                      : padtemplate->direction == MWF_PAD_SINK ? "SINK"
                                                               : "UNKNOWN";
    n_print_text(PROP_NAME_COLOR, dir, " template", RESET_COLOR, ": ", RESET_COLOR, "'",
                 padtemplate->name_template, "'", RESET_COLOR, "\n");
    push_indent();
    const char *presence = padtemplate->presence == MWF_PAD_ALWAYS      ? "Always"
                           : padtemplate->presence == MWF_PAD_SOMETIMES ? "Sometimes"
                           : padtemplate->presence == MWF_PAD_REQUEST   ? "On request"
                                                                        : "UNKNOWN";
    n_print_text(PROP_NAME_COLOR, "Availability", RESET_COLOR, ": ", RESET_COLOR, presence,
                 RESET_COLOR, "\n");
    if (padtemplate->static_caps.string != nullptr) {
      n_print_text(PROP_NAME_COLOR, "Capabilities", RESET_COLOR, ":\n");
      push_indent();
      MwfCaps *caps = template_caps(&padtemplate->static_caps);
      print_caps(caps, "", "");
      if (caps != nullptr)
        mwf_caps_unref(caps);
      pop_indent();
    }
    // The pad's GType is read from the template of the same name registered on the element's
    // class, not from the static record used so far. There may be no such template, and then the
    // type is skipped.
    MwfPadTemplate *tmpl = mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(element),
                                                              padtemplate->name_template);
    if (tmpl != nullptr) {
      GType pad_type = mwf_pad_template_get_gtype(tmpl);
      // A pad type is shown only when it is set and more specific than the base MWF_TYPE_PAD.
      if (pad_type != G_TYPE_NONE && pad_type != MWF_TYPE_PAD) {
        n_print_text(PROP_NAME_COLOR, "Type", RESET_COLOR, ": ", DATATYPE_COLOR,
                     g_type_name(pad_type), RESET_COLOR, "\n");
        // No pad of this type need exist yet, so the class is referenced to have its properties
        // installed while they are listed. With no instance to read from, the object argument is
        // null.
        GObjectClass *pad_class = G_OBJECT_CLASS(g_type_class_ref(pad_type));
        print_object_properties_info(nullptr, pad_class, "Pad Properties");
        g_type_class_unref(pad_class);
      }
    }
    pop_indent();
    // The blank line separates templates, so none follows the last one.
    if (l->next != nullptr)
      n_print_text("\n");
  }
  g_list_free(pads);
  pop_indent();
}

// Reads the same flag word as print_element_flag_info and puts it into words. An element can both
// require and provide a clock, and then both lines are printed.
void print_clocking_info(MwfElement *element) {
  guint flags = MWF_OBJECT_FLAGS(element);
  gboolean requires_clock = (flags & 0x100) != 0;
  gboolean provides_clock = (flags & 0x80) != 0;
  n_print_text("\n");
  if (!requires_clock && !provides_clock) {
    n_print_text(RESET_COLOR, "Element has no clocking capabilities.", RESET_COLOR, "\n");
    return;
  }
  n_print_text(PROP_NAME_COLOR, "Clocking Interaction", RESET_COLOR, ":\n");
  push_indent();
  if (requires_clock)
    n_print_text(RESET_COLOR, "element requires a clock", RESET_COLOR, "\n");
  if (provides_clock)
    n_print_text(RESET_COLOR, "element provides a clock", RESET_COLOR, "\n");
  pop_indent();
}

// The handler interface is queried on the instance, and a null or empty protocol list is reported
// explicitly instead of leaving an empty heading.
void print_uri_handler_info(MwfElement *element) {
  if (!MWF_IS_URI_HANDLER(element)) {
    n_print_text(RESET_COLOR, "Element has no URI handling capabilities.", RESET_COLOR, "\n");
    return;
  }
  MwfURIType uri_type = mwf_uri_handler_get_uri_type(MWF_URI_HANDLER(element));
  const gchar *const *uri_protocols = mwf_uri_handler_get_protocols(MWF_URI_HANDLER(element));
  const char *kind = uri_type == MWF_URI_SRC    ? "source"
                     : uri_type == MWF_URI_SINK ? "sink"
                                                : "unknown";
  n_print("\n");
  n_print("%sURI handling capabilities:%s\n", HEADING_COLOR, RESET_COLOR);
  push_indent();
  n_print("%sElement can act as %s.%s\n", RESET_COLOR, kind, RESET_COLOR);
  if (uri_protocols != nullptr && *uri_protocols != nullptr) {
    n_print("%sSupported URI protocols%s:\n", RESET_COLOR, RESET_COLOR);
    push_indent();
    for (const gchar *const *p = uri_protocols; *p != nullptr; p++)
      n_print("%s%s%s\n", PROP_VALUE_COLOR, *p, RESET_COLOR);
    pop_indent();
  } else {
    n_print("%sNo supported URI protocols%s\n", RESET_COLOR, RESET_COLOR);
  }
  pop_indent();
}

// Lists the pads this fresh instance already has, unlike print_pad_templates_info, which lists
// those it could have. An element whose pads all appear later therefore prints "none" here.
void print_pad_info(MwfElement *element) {
  n_print_text("\n");
  n_print_text(HEADING_COLOR, "Pads:", RESET_COLOR, "\n");
  push_indent();
  const GList *pads = mwf_element_get_pad_list(element);
  if (pads == nullptr)
    n_print_text(RESET_COLOR, "none", RESET_COLOR, "\n");
  for (const GList *l = pads; l != nullptr; l = l->next) {
    MwfPad *pad = MWF_PAD(l->data);
    const gchar *name = mwf_object_get_name(MWF_OBJECT(pad));
    MwfPadDirection dir = mwf_pad_get_direction(pad);
    const char *d = dir == MWF_PAD_SRC ? "SRC" : dir == MWF_PAD_SINK ? "SINK" : "UNKNOWN";
    n_print_text(PROP_NAME_COLOR, d, RESET_COLOR, ": ", RESET_COLOR, "'", name, "'", RESET_COLOR,
                 "\n");
    MwfPadTemplate *tmpl = mwf_pad_get_pad_template(pad);
    if (tmpl != nullptr) {
      push_indent();
      n_print_text(PROP_NAME_COLOR, "Pad Template", RESET_COLOR, ": ", RESET_COLOR, "'",
                   mwf_pad_template_get_name_template(tmpl), "'", RESET_COLOR, "\n");
      pop_indent();
    }
  }
  pop_indent();
}

// The name and the blanks-or-stars that follow it in a signal signature.
void signal_type_text(GType type, const char **name, const char **suffix) {
  // Signal types can carry this flag bit on top of the real type. It has to be cleared first, or
  // the comparisons with G_TYPE_STRING and the others below would fail.
  type &= ~G_SIGNAL_TYPE_STATIC_SCOPE;
  GType fundamental = G_TYPE_FUNDAMENTAL(type);
  *name = g_type_name(type);
  // Exact types are tested before their fundamentals. G_TYPE_STRV is itself a boxed type and would
  // otherwise get one star in place of two, and plain gpointer is already a pointer and gets none,
  // while types derived from it do.
  if (type == G_TYPE_STRING) {
    *name = "gchar";
    *suffix = " * ";
  } else if (type == G_TYPE_STRV) {
    *name = "gchar";
    *suffix = " ** ";
  } else if (type == G_TYPE_POINTER) {
    *suffix = " ";
  } else if (fundamental == G_TYPE_POINTER || fundamental == G_TYPE_BOXED ||
             fundamental == G_TYPE_OBJECT) {
    *suffix = " * ";
  } else {
    *suffix = " ";
  }
}

// Tells whether pads can come and go at run time; print_signal_info uses this to decide if the pad
// signals are worth showing.
bool has_sometimes_template(MwfElement *element) {
  for (const GList *l = mwf_element_class_get_pad_template_list(MWF_ELEMENT_GET_CLASS(element));
       l != nullptr; l = l->next)
    if (mwf_pad_template_get_presence(MWF_PAD_TEMPLATE(l->data)) == MWF_PAD_SOMETIMES)
      return true;
  return false;
}

// Runs twice over the type chain: pass 0 collects ordinary signals and prints them as callback
// prototypes, pass 1 collects those flagged G_SIGNAL_ACTION and prints them as
// g_signal_emit_by_name calls. The found list owns its query records, and they are freed at the
// end of each pass.
void print_signal_info(MwfElement *element) {
  for (int k = 0; k < 2; k++) {
    GSList *found = nullptr;
    // These three signals are looked up on MWF_TYPE_ELEMENT, where the walk below stops, so they
    // would not be found by it. They are added by hand, ahead of the element's own.
    if (k == 0 && has_sometimes_template(element)) {
      for (const char *n : {"pad-added", "pad-removed", "no-more-pads"}) {
        auto *query = g_new0(GSignalQuery, 1);
        g_signal_query(g_signal_lookup(n, MWF_TYPE_ELEMENT), query);
        found = g_slist_append(found, query);
      }
    }
    // Declared outside the loop because its final value is used later: the type at which the walk
    // stopped is printed as the type of the callback's object parameter.
    GType type;
    for (type = G_OBJECT_TYPE(element); type != 0; type = g_type_parent(type)) {
      if (type == MWF_TYPE_ELEMENT || type == MWF_TYPE_OBJECT)
        break;
      // Signals inherited from the bin class are left out for its subclasses but shown for a plain
      // bin. The continue still moves on to the parent type.
      if (type == MWF_TYPE_BIN && G_OBJECT_TYPE(element) != MWF_TYPE_BIN)
        continue;
      guint nsignals = 0;
      guint *signals = g_signal_list_ids(type, &nsignals);
      for (guint i = 0; i < nsignals; i++) {
        auto *query = g_new0(GSignalQuery, 1);
        g_signal_query(signals[i], query);
        // A signal of the other kind is dropped at once; the other pass queries it again.
        if ((k == 0 && !(query->signal_flags & G_SIGNAL_ACTION)) ||
            (k == 1 && (query->signal_flags & G_SIGNAL_ACTION)))
          found = g_slist_append(found, query);
        else
          g_free(query);
      }
      g_free(signals);
    }

    if (found != nullptr) {
      n_print("\n");
      if (k == 0)
        n_print("%sElement Signals%s:\n", HEADING_COLOR, RESET_COLOR);
      else
        n_print("%sElement Actions%s:\n", HEADING_COLOR, RESET_COLOR);
      n_print("\n");
    }

    for (GSList *l = found; l != nullptr; l = l->next) {
      auto *query = static_cast<GSignalQuery *>(l->data);
      const char *ret_name, *ret_suffix;
      signal_type_text(query->return_type, &ret_name, &ret_suffix);
      // Continuation lines are aligned under the first argument. The constants count the fixed
      // characters before it: 23 for two blanks, two quotes, " :  ", "user_function" and " (", and
      // 35 for the longer g_signal_emit_by_name form. Colour codes take no columns and are not
      // counted, so a change to either format string needs its constant changed too.
      size_t width = strlen(ret_name) + strlen(ret_suffix) + strlen(query->signal_name);
      std::string blanks(width + (k == 0 ? 23 : 35), ' ');
      if (k == 0)
        n_print("  %s\"%s\"%s :  %s%s%s%suser_function%s (%s%s%s * object%s", PROP_NAME_COLOR,
                query->signal_name, RESET_COLOR, DATATYPE_COLOR, ret_name, RESET_COLOR, ret_suffix,
                RESET_COLOR, DATATYPE_COLOR, g_type_name(type), RESET_COLOR, RESET_COLOR);
      else
        n_print("  %s\"%s\"%s -> %s%s%s %s:  g_signal_emit_by_name%s (%selement%s, %s\"%s\"%s",
                PROP_NAME_COLOR, query->signal_name, RESET_COLOR, DATATYPE_COLOR, ret_name,
                RESET_COLOR, ret_suffix, RESET_COLOR, RESET_COLOR, RESET_COLOR, PROP_NAME_COLOR,
                query->signal_name, RESET_COLOR);
      for (guint j = 0; j < query->n_params; j++) {
        const char *pname, *psuffix;
        signal_type_text(query->param_types[j], &pname, &psuffix);
        // The name "gchar" alone does not mean a string, since G_TYPE_CHAR is called that too; the
        // star in the suffix tells them apart, and only strings get const.
        const char *konst = strcmp(pname, "gchar") == 0 && strchr(psuffix, '*') ? "const " : "";
        // Each argument ends the line before it, so the last one stays open for whatever closes
        // the signature.
        print_text(",\n");
        n_print("%s%s%s%s%s%sarg%d%s", blanks.c_str(), DATATYPE_COLOR, konst, pname, RESET_COLOR,
                psuffix, j, RESET_COLOR);
      }
      // A callback closes with its user_data. An action returning nothing closes at once, and any
      // other takes a final pointer for the result, so a gboolean return ends in "gboolean *
      // p_return_value);".
      if (k == 0) {
        print_text(",\n");
        n_print("%s%sgpointer %suser_data%s);\n", blanks.c_str(), DATATYPE_COLOR, RESET_COLOR,
                RESET_COLOR);
      } else if (query->return_type == G_TYPE_NONE) {
        print_text(RESET_COLOR, ");\n");
      } else {
        print_text(",\n");
        n_print("%s%s%s%s *%sp_return_value%s);\n", blanks.c_str(), DATATYPE_COLOR, ret_name,
                RESET_COLOR, ret_suffix, RESET_COLOR);
      }
      print_text("\n");
    }
    g_slist_free_full(found, g_free);
  }
}

// Prints nothing for an element that is not a bin or for a bin that is empty.
void print_children_info(MwfElement *element) {
  if (!MWF_IS_BIN(element))
    return;
  const GList *children = mwf_bin_get_children(MWF_BIN(element));
  if (children == nullptr)
    return;
  n_print("\n");
  n_print("%sChildren%s:\n", HEADING_COLOR, RESET_COLOR);
  for (const GList *l = children; l != nullptr; l = l->next) {
    n_print("  %s%s%s\n", DATATYPE_COLOR, mwf_object_get_name(MWF_OBJECT(l->data)), RESET_COLOR);
  }
}

void print_preset_list(MwfElement *element) {
  if (!MWF_IS_PRESET(element))
    return;
  gchar **presets = mwf_preset_get_preset_names(MWF_PRESET(element));
  if (presets != nullptr && *presets != nullptr) {
    n_print("\n");
    n_print("%sPresets%s:\n", HEADING_COLOR, RESET_COLOR);
    for (gchar **p = presets; *p != nullptr; p++) {
      n_print("  \"%s\"", *p);
      // Reset for each preset, so that a failed lookup leaves null, which g_free accepts, and not
      // the previous preset's freed text.
      gchar *comment = nullptr;
      if (mwf_preset_get_meta(MWF_PRESET(element), *p, "comment", &comment) && comment != nullptr)
        print_text(": ", comment);
      g_free(comment);
      print_text("\n");
    }
  }
  g_strfreev(presets);
}

} // namespace

// Prints the ancestry from the root down by recursing to the parent before printing. Each call
// adds one to maxlevel on the way up, so it holds the full depth by the time the first line
// appears; the caller must start it at 0 and pass level 0.
void print_hierarchy(GType type, gint level, gint *maxlevel) {
  *maxlevel = *maxlevel + 1;
  GType parent = g_type_parent(type);
  if (parent != 0)
    print_hierarchy(parent, level + 1, maxlevel);
  if (_name != nullptr)
    print_text(DATATYPE_COLOR, _name, RESET_COLOR);
  // For a chain A, B, C with C the element, maxlevel is 3. A has level 2 and gets neither indent
  // nor link, B has level 1 and gets a link with no indent, and C has level 0 and gets one
  // six-blank step and a link.
  for (int i = 0; i < *maxlevel - level - 2; i++)
    print_text("      ");
  if (level + 1 != *maxlevel)
    print_text(" ", CHILD_LINK_COLOR, "+----", RESET_COLOR);
  print_text(DATATYPE_COLOR, g_type_name(type), RESET_COLOR, "\n");
  if (level == 0)
    n_print_text("\n");
}

void print_interfaces(GType type) {
  guint n_ifaces = 0;
  GType *iface = g_type_interfaces(type, &n_ifaces);
  if (iface != nullptr && n_ifaces > 0) {
    n_print_text(HEADING_COLOR, _("Implemented Interfaces"), RESET_COLOR, ":\n");
    push_indent();
    for (guint i = 0; i < n_ifaces; i++)
      n_print_text(DATATYPE_COLOR, g_type_name(iface[i]), RESET_COLOR, "\n");
    pop_indent();
    n_print_text("\n");
  }
  // The array is a fresh allocation from GLib and is freed even when nothing was printed; g_free
  // accepts null.
  g_free(iface);
}

// Writes each structure's name and then its fields through print_field, every line led by pfx. ANY
// and EMPTY are handled first because they have no structures to loop over, and a heading alone
// would say nothing.
void print_caps(const MwfCaps *caps, const gchar *pfx, const gchar *label) {
  if (caps == nullptr) {
    // Named as the sources name it, whatever the compiler's idea of the function's name.
    g_return_if_fail_warning(G_LOG_DOMAIN, "print_caps", "caps != NULL");
    return;
  }
  if (mwf_caps_is_any(caps)) {
    n_print_text(HEADING_COLOR, pfx, "ANY", RESET_COLOR, "\n");
    return;
  }
  if (mwf_caps_is_empty(caps)) {
    n_print_text(HEADING_COLOR, pfx, "EMPTY", RESET_COLOR, "\n");
    return;
  }
  for (guint i = 0; i < mwf_caps_get_size(caps); i++) {
    MwfStructure *structure = mwf_caps_get_structure(caps, i);
    MwfCapsFeatures *features = mwf_caps_get_features(caps, i);
    // Features are written in brackets after the name only when they tell something: plain system
    // memory is the usual case and is left implicit, while ANY is always spelled out.
    if (features != nullptr &&
        (mwf_caps_features_is_any(features) ||
         !mwf_caps_features_is_equal(features, MWF_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))) {
      gchar *text = mwf_caps_features_to_string(features);
      n_print_text(pfx, PROP_VALUE_COLOR, label, HEADING_COLOR, mwf_structure_get_name(structure),
                   RESET_COLOR, "(", DATATYPE_COLOR, text, RESET_COLOR, ")\n");
      g_free(text);
    } else {
      n_print_text(pfx, PROP_VALUE_COLOR, label, HEADING_COLOR, mwf_structure_get_name(structure),
                   RESET_COLOR, "\n");
    }
    // pfx travels as the callback's user data; the cast is needed because gpointer is not const.
    mwf_structure_foreach(structure, print_field, (gpointer)pfx);
  }
}

// Creates a real instance, since pads, flags and property values are read from one, and prints the
// full report. It returns -1 if the plugin cannot be loaded or the element cannot be built, and 0
// otherwise.
int print_element_info(MwfElementFactory *factory, gboolean print_names) {
  // _name is a global shared with the printing code, so a prefix remaining from an earlier call is
  // released before it is replaced.
  g_free(_name);
  _name = print_names ? g_strdup_printf("%s%s%s: ", DATATYPE_COLOR,
                                        mwf_object_get_name(MWF_OBJECT(factory)), RESET_COLOR)
                      : nullptr;

  // From here factory means the loaded feature, whose reference is dropped on the later return
  // paths. The name prefix is taken before this, while the caller's factory is still at hand.
  factory = MWF_ELEMENT_FACTORY(mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(factory)));
  if (factory == nullptr) {
    printf("%selement plugin couldn't be loaded%s\n", RESET_COLOR, RESET_COLOR);
    return -1;
  }
  MwfElement *element = mwf_element_factory_create(factory, nullptr);
  // A new element may carry a floating reference. Sinking it makes that reference ours, so the
  // single unref at the end balances it.
  if (element != nullptr && g_object_is_floating(element))
    g_object_ref_sink(element);
  if (element == nullptr) {
    mwf_object_unref(factory);
    printf("%scouldn't construct element for some reason%s\n", RESET_COLOR, RESET_COLOR);
    return -1;
  }
  OutputBatch batch; // the whole report in a few large writes

  // The factory may have no plugin, and then the plugin section is skipped. The reference is held
  // until both sections that use it are done.
  MwfPlugin *plugin = mwf_plugin_feature_get_plugin(MWF_PLUGIN_FEATURE(factory));
  print_factory_details_info(factory, plugin);
  if (plugin != nullptr) {
    print_plugin_info(plugin);
    mwf_object_unref(plugin);
  }

  // print_hierarchy counts the depth in this variable, so it has to start at zero.
  gint maxlevel = 0;
  print_hierarchy(G_OBJECT_TYPE(element), 0, &maxlevel);
  print_interfaces(G_OBJECT_TYPE(element));

  print_element_flag_info(element);
  print_pad_templates_info(element, factory);
  print_clocking_info(element);
  print_uri_handler_info(element);
  print_pad_info(element);
  print_text("\n");
  print_object_properties_info(G_OBJECT(element), G_OBJECT_GET_CLASS(element),
                               "Element Properties");
  print_signal_info(element);
  print_children_info(element);
  print_preset_list(element);

  mwf_object_unref(element);
  mwf_object_unref(factory);
  // Clearing the pointer along with the memory keeps later output from using a freed prefix and
  // makes the g_free at the start of the next call harmless.
  g_free(_name);
  _name = nullptr;
  return 0;
}
