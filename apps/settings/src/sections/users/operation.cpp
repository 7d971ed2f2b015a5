/*
 * Gives UserOperation its encoded form: a table of three variants, each tying field names to the
 * struct members that hold them, wrapped in an OperationCodec. Both are made on the first call of
 * describe and shared by later calls. The explicit instantiations at the end emit the encode,
 * decode and variant-name functions for this type.
 */
#include "sections/users/operation.h"

#include "operations/codec.h"

namespace settings::sections::users {

const OperationCodec<UserOperation>& describe(records::tag<UserOperation>) {
    using O = UserOperation;
    static const records::Tagged<O::Variant> tagged{
        "UserOperation",
        records::struct_variant<O::SetAdmin>("SetAdmin", records::lenient,
                                             {records::field("username", &O::SetAdmin::username),
                                              records::field("admin", &O::SetAdmin::admin)}),
        records::struct_variant<O::SetAutologin>(
            "SetAutologin", records::lenient,
            {records::field("username", &O::SetAutologin::username),
             records::field("enabled", &O::SetAutologin::enabled)}),
        records::struct_variant<O::Remove>(
            "Remove", records::lenient,
            {records::field("username", &O::Remove::username),
             records::field("remove_files", &O::Remove::remove_files)})};
    // Built from tagged, so it must be declared after it. Both are static, which keeps the
    // returned reference valid after the call.
    static const OperationCodec<O> codec(tagged);
    return codec;
}

OperationCheck validate_operation(const UserOperation&) { return {}; }

}  // namespace settings::sections::users

namespace settings {

template std::expected<std::string, std::string> operation_json<sections::users::UserOperation>(
    const sections::users::UserOperation&);
template std::expected<sections::users::UserOperation, std::string>
    decode_operation<sections::users::UserOperation>(std::string_view);
template std::string_view operation_variant_name<sections::users::UserOperation>(
    const sections::users::UserOperation&);

}  // namespace settings
