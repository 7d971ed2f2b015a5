/*
 * Gives AccountOperation its text form: one table ties the name of each variant to its struct and
 * fields, and a codec built from that table serves encoding, decoding and naming alike. The
 * templates from the codec header are instantiated here for this one type, so callers need just
 * their declarations. A variant added to the header needs its row in the table as well.
 */
#include "sections/external_accounts/operation.h"

#include "operations/codec.h"

namespace settings::sections::external_accounts {

const OperationCodec<AccountOperation>& describe(records::tag<AccountOperation>) {
    using O = AccountOperation;
    // Built on the first call and kept for the life of the process, which lets the function return
    // a reference. The table comes before the codec because the codec is constructed from it.
    static const records::Tagged<O::Variant> tagged{
        "AccountOperation",
        records::struct_variant<O::Add>("Add", records::lenient,
                                        {records::field("kind", &O::Add::kind)}),
        records::struct_variant<O::Open>("Open", records::lenient,
                                         {records::field("id", &O::Open::id)}),
        records::struct_variant<O::Edit>("Edit", records::lenient,
                                         {records::field("id", &O::Edit::id)}),
        records::struct_variant<O::Reauthenticate>("Reauthenticate", records::lenient,
                                                   {records::field("id", &O::Reauthenticate::id)}),
        records::unit<O::SubmitForm>("SubmitForm"),
        records::unit<O::CancelForm>("CancelForm"),
        records::unit<O::SubmitReauthentication>("SubmitReauthentication"),
        records::unit<O::CancelReauthentication>("CancelReauthentication"),
        records::struct_variant<O::Test>("Test", records::lenient,
                                         {records::field("id", &O::Test::id)}),
        records::struct_variant<O::Remove>("Remove", records::lenient,
                                           {records::field("id", &O::Remove::id)})};
    static const OperationCodec<O> codec(tagged);
    return codec;
}

}  // namespace settings::sections::external_accounts

namespace settings {

// These explicit instantiations emit the three functions for AccountOperation in this translation
// unit.
template std::expected<std::string, std::string>
operation_json<sections::external_accounts::AccountOperation>(
    const sections::external_accounts::AccountOperation&);
template std::expected<sections::external_accounts::AccountOperation, std::string>
    decode_operation<sections::external_accounts::AccountOperation>(std::string_view);
template std::string_view operation_variant_name<sections::external_accounts::AccountOperation>(
    const sections::external_accounts::AccountOperation&);

}  // namespace settings
