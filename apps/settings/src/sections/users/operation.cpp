#include "sections/users/operation.h"

#include "operations/codec.h"

namespace settings {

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
    static const OperationCodec<O> codec(tagged);
    return codec;
}

template std::expected<std::string, std::string> operation_json<UserOperation>(
    const UserOperation&);
template std::expected<UserOperation, std::string> decode_operation<UserOperation>(
    std::string_view);
template std::string_view operation_variant_name<UserOperation>(const UserOperation&);

OperationCheck validate_operation(const UserOperation&) { return {}; }

}  // namespace settings
