/*
 * Supplies the default pick-lists, deviations and hazards, and the copies of them that a study
 * holds and edits. Pick-lists are looked up by name in SIMPLE_LISTS, and a study stores its own
 * copy once the list is edited or reset. Deviations and hazards work differently: asking for them
 * fills an empty study list with the defaults, so even the functions that derive guidewords,
 * parameters and categories can change the study. The functions that take a study use its config
 * without a null check, so it must be set.
 */
#include "hzn/lists.h"

#include "core/errors.h"

namespace hzn::lists {

using model::DeviationDef;
using model::HazardDef;
using model::List;
using model::Study;

// The key is the name under which a study stores its list, so renaming one cuts existing studies
// off from their stored entries. The order of safeguard_types matters, as its hint refers to the
// first seven. The spelling list has no defaults but is still a known list.
const std::vector<std::pair<QString, ListInfo>> SIMPLE_LISTS = {
    {"cause_types",
     {"Cause types", "Offered in the Cause type cells of the worksheets",
      {"Equipment failure", "Control system failure", "Human error", "Utility failure", "External event",
       "Process upset", "Maintenance / testing", "Management system", "Other"}}},
    {"safeguard_types",
     {"Safeguard types", "Offered when a safeguard is typed; the first seven place IPLs in the LOPA columns",
      {"BPCS control", "Alarm + operator response", "SIF / SIS", "Mechanical / inherent design", "Relief device",
       "Passive (dike, fireproofing, blast wall)", "Detection & mitigation (F&G, deluge)",
       "Procedure / administrative", "Other"}}},
    {"whatif_prompts",
     {"What-If prompts", "Questions offered on the What-If worksheet and in 'Add items'",
      {"What if the feed stops?", "What if the flow is much higher than normal?",
       "What if the pressure rises above the design pressure?", "What if the temperature rises above normal?",
       "What if the level is lost?", "What if the vessel overfills?", "What if the wrong material is charged?",
       "What if a valve is left in the wrong position?", "What if the power fails?",
       "What if the instrument air fails?", "What if the cooling water fails?",
       "What if a line leaks or ruptures?", "What if an operator makes an error during start-up?",
       "What if maintenance is carried out with the unit live?", "What if there is a fire nearby?"}}},
    {"study_phases",
     {"Study phases", "Offered for the project phase on the study basis page",
      {"Concept / FEED", "Detailed design", "Pre-start-up", "Operation", "Modification / MOC", "Revalidation",
       "Decommissioning"}}},
    {"team_roles",
     {"Team roles", "Offered for the roles of the study team",
      {"Facilitator", "Scribe", "Process engineer", "Operations", "Instrument / control engineer",
       "Mechanical engineer", "Process safety engineer", "Maintenance", "Electrical engineer", "Vendor",
       "Client representative"}}},
    {"drawing_types",
     {"Drawing types", "Offered for the type of a drawing or document",
      {"P&ID", "PFD", "Layout / plot plan", "Cause & effect", "Datasheet", "Procedure", "Report", "Other"}}},
    {"spelling",
     {"Study dictionary", "Words the spelling check accepts in this study", {}}},
};

namespace {

// The pointer leads into SIMPLE_LISTS, so it stays valid whatever happens to a study.
const ListInfo* info(const QString& name) {
    for (const auto& [k, v] : SIMPLE_LISTS)
        if (k == name) return &v;
    return nullptr;
}

// Used where an unknown name is a caller's mistake; is_list and default_list go through info
// instead and do not throw.
const ListInfo& require(const QString& name) {
    const ListInfo* i = info(name);
    if (!i) throw hzn::KeyError(QString("No pick-list named '%1'").arg(name));
    return *i;
}

// Blank text is skipped, but the comparison is exact: "Flow", "flow" and "Flow " would be three
// entries. The first occurrence sets the position.
void add_unique(QStringList& out, const QString& s) {
    if (!s.trimmed().isEmpty() && !out.contains(s)) out.push_back(s);
}

struct Dev {
    const char* guideword;
    const char* parameter;
    const char* name;
};

// Guideword and parameter together are not a unique key: "Other than" with "Operation" stands for
// start-up, shutdown and maintenance, told apart by the name. The row order is the order of a new
// study's list and also decides the order of guidewords and parameters.
const Dev DEVIATIONS[] = {
    {"No", "Flow", "No flow"},
    {"More", "Flow", "More flow"},
    {"Less", "Flow", "Less flow"},
    {"Reverse", "Flow", "Reverse flow"},
    {"Other than", "Flow", "Misdirected flow"},
    {"More", "Pressure", "High pressure"},
    {"Less", "Pressure", "Low pressure / vacuum"},
    {"More", "Temperature", "High temperature"},
    {"Less", "Temperature", "Low temperature"},
    {"More", "Level", "High level"},
    {"Less", "Level", "Low level"},
    {"No", "Level", "Loss of level"},
    {"As well as", "Composition", "Contamination"},
    {"Part of", "Composition", "Wrong concentration"},
    {"Other than", "Composition", "Wrong material"},
    {"More", "Reaction", "Runaway reaction"},
    {"Less", "Reaction", "Incomplete reaction"},
    {"As well as", "Phase", "Two-phase flow"},
    {"Other than", "Operation", "Start-up"},
    {"Other than", "Operation", "Shutdown"},
    {"Other than", "Operation", "Maintenance"},
    {"No", "Utilities", "Loss of utilities"},
    {"Other than", "Containment", "Loss of containment"},
    {"More", "Mixing", "Excessive agitation"},
    {"Less", "Mixing", "Poor mixing"},
};

struct Haz {
    const char* category;
    const char* hazard;
};

// Rows of one category stand together, and the first row of each category sets its place in
// hazard_categories.
const Haz HAZARDS[] = {
    {"Fire & explosion", "Flammable gas release"},
    {"Fire & explosion", "Flammable liquid pool fire"},
    {"Fire & explosion", "Dust explosion"},
    {"Fire & explosion", "Vapour cloud explosion"},
    {"Toxic release", "Toxic gas release"},
    {"Toxic release", "Asphyxiant release"},
    {"Chemical exposure", "Corrosive liquid contact"},
    {"Chemical exposure", "Hazardous substance exposure"},
    {"Pressure & energy", "Overpressure of equipment"},
    {"Pressure & energy", "Stored energy release"},
    {"Mechanical", "Dropped objects"},
    {"Mechanical", "Rotating equipment"},
    {"Electrical", "Electrocution"},
    {"Electrical", "Arc flash"},
    {"Thermal", "Hot surfaces"},
    {"Thermal", "Cryogenic burns"},
    {"Natural hazards", "Flooding"},
    {"Natural hazards", "Lightning"},
    {"Natural hazards", "Extreme temperature"},
    {"Environmental", "Spill to ground or water"},
    {"Environmental", "Emission to air"},
    {"Occupational", "Working at height"},
    {"Occupational", "Confined space entry"},
    {"Occupational", "Noise"},
    {"Security", "Unauthorised access"},
    {"Transport", "Vehicle impact"},
};

}  // namespace

bool is_list(const QString& name) { return info(name) != nullptr; }

// An unknown name and the spelling list both give an empty result; is_list tells them apart.
QStringList default_list(const QString& name) {
    const ListInfo* i = info(name);
    return i ? i->defaults : QStringList();
}

// Each call makes new records, so editing a deviation in one study cannot alter another study or
// the table.
List<DeviationDef> default_deviations() {
    List<DeviationDef> out;
    for (const Dev& d : DEVIATIONS) {
        auto r = std::make_shared<DeviationDef>();
        r->guideword = QString::fromUtf8(d.guideword);
        r->parameter = QString::fromUtf8(d.parameter);
        r->name = QString::fromUtf8(d.name);
        out.push_back(r);
    }
    return out;
}

List<HazardDef> default_hazards() {
    List<HazardDef> out;
    for (const Haz& h : HAZARDS) {
        auto r = std::make_shared<HazardDef>();
        r->category = QString::fromUtf8(h.category);
        r->hazard = QString::fromUtf8(h.hazard);
        out.push_back(r);
    }
    return out;
}

// Returns the study's own list, so changes through the reference go straight into the study. Since
// an empty list is refilled, a study whose deviations were all deleted gets the default 25 back at
// the next call.
List<DeviationDef>& deviations(Study& study) {
    auto& lst = study.config->deviations;
    if (lst.empty()) {
        auto d = default_deviations();
        lst.insert(lst.end(), d.begin(), d.end());
    }
    return lst;
}

// Refills an empty list in the same way as deviations, so deleting the last hazard brings the
// defaults back at the next call.
List<HazardDef>& hazards(Study& study) {
    auto& lst = study.config->hazards;
    if (lst.empty()) {
        auto h = default_hazards();
        lst.insert(lst.end(), h.begin(), h.end());
    }
    return lst;
}

// With the default deviations this gives No, More, Less, Reverse, Other than, As well as and Part
// of: seven words from 25 rows. Null entries are passed over.
QStringList guidewords(Study& study) {
    QStringList out;
    for (const auto& d : deviations(study))
        if (d) add_unique(out, d->guideword);
    return out;
}

QStringList parameters(Study& study) {
    QStringList out;
    for (const auto& d : deviations(study))
        if (d) add_unique(out, d->parameter);
    return out;
}

QStringList hazard_categories(Study& study) {
    QStringList out;
    for (const auto& h : hazards(study))
        if (h) add_unique(out, h->category);
    return out;
}

// The first call for a name stores a copy of the defaults in the study, even if the caller then
// edits nothing. A stored list that is empty stays empty, unlike deviations and hazards, so a user
// can clear a pick-list for good.
QStringList& editable_list(Study& study, const QString& name) {
    const ListInfo& i = require(name);
    auto& lists = study.config->lists;
    auto it = lists.find(name);
    if (it == lists.end()) it = lists.emplace(name, i.defaults).first;
    return it->second;
}

QStringList get_list(Study& study, const QString& name) {
    // Reading never changes the study: a list the study does not hold yet
    // reads as its defaults, and is stored only when it is edited.
    const ListInfo& i = require(name);
    const auto& lists = study.config->lists;
    auto it = lists.find(name);
    // Returns a copy, so changing the result does not reach the study; use editable_list for that.
    return it == lists.end() ? i.defaults : it->second;
}

// The defaults are stored even if the study held no such list before. An unknown name throws
// before the study is touched.
void reset_list(Study& study, const QString& name) {
    const ListInfo& i = require(name);
    editable_list(study, name) = i.defaults;
}

}  // namespace hzn::lists
