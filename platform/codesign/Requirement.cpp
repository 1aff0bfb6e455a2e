#include "platform/codesign/Requirement.h"

#include <cctype>
#include <charconv>
#include <variant>

namespace sorvanto::platform::codesign {

struct Requirement::Node {
    enum class Kind { constant, both, either, anchorApple, identifier, cdhash, certSubject, certExtension };
    Kind kind = Kind::constant;
    bool value = false;  // constant; anchorApple: generic
    std::shared_ptr<const Node> left, right;
    std::string text;   // identifier; subject attribute; extension OID
    std::string match;  // certSubject: the wanted value when `hasMatch`
    bool hasMatch = false;
    Bytes hash;     // cdhash
    long slot = 0;  // certificate position; negative counts from the root
};

namespace {

constexpr std::size_t maxRequirementLength = 64 * 1024;
constexpr int maxDepth = 64;
// Bounds the length of and/or chains, whose evaluation recurses once per term.
constexpr std::size_t maxTokens = 2048;

struct Token {
    enum class Type { end, word, string, hex, lparen, rparen, lbracket, rbracket, equals, bang };
    Type type = Type::end;
    std::string text;
};

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

std::optional<std::vector<Token>> tokenize(std::string_view in) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            std::size_t close = in.find("*/", i + 2);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 2;
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '!') {
            Token t;
            t.type = c == '('   ? Token::Type::lparen
                     : c == ')' ? Token::Type::rparen
                     : c == '[' ? Token::Type::lbracket
                     : c == ']' ? Token::Type::rbracket
                                : Token::Type::bang;
            out.push_back(t);
            ++i;
        } else if (c == '=') {
            // "=" and "==" are the same match operator.
            i += (i + 1 < in.size() && in[i + 1] == '=') ? 2 : 1;
            out.push_back({Token::Type::equals, "="});
        } else if (c == '"') {
            std::string s;
            ++i;
            bool closed = false;
            while (i < in.size()) {
                char d = in[i++];
                if (d == '\\') {
                    if (i >= in.size()) return std::nullopt;
                    s.push_back(in[i++]);
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    s.push_back(d);
                }
            }
            if (!closed) return std::nullopt;
            out.push_back({Token::Type::string, std::move(s)});
        } else if (c == 'H' && i + 1 < in.size() && in[i + 1] == '"') {
            std::size_t close = in.find('"', i + 2);
            if (close == std::string_view::npos) return std::nullopt;
            out.push_back({Token::Type::hex, std::string(in.substr(i + 2, close - i - 2))});
            i = close + 1;
        } else if (isWordChar(c)) {
            std::size_t start = i;
            while (i < in.size() && isWordChar(in[i])) ++i;
            out.push_back({Token::Type::word, std::string(in.substr(start, i - start))});
        } else {
            return std::nullopt;
        }
        if (out.size() > maxTokens) return std::nullopt;
    }
    out.push_back({Token::Type::end, {}});
    return out;
}

using NodePtr = std::shared_ptr<const Requirement::Node>;
using Node = Requirement::Node;

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    NodePtr parseAll() {
        NodePtr n = expression(0);
        if (!n || peek().type != Token::Type::end) return nullptr;
        return n;
    }

private:
    const Token& peek() const { return tokens_[pos_]; }
    const Token& take() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    bool isWord(const char* w) const { return peek().type == Token::Type::word && peek().text == w; }

    NodePtr expression(int depth) {
        if (depth > maxDepth) return nullptr;
        NodePtr left = conjunction(depth);
        while (left && isWord("or")) {
            take();
            NodePtr right = conjunction(depth);
            if (!right) return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::Kind::either;
            n->left = left;
            n->right = right;
            left = n;
        }
        return left;
    }

    NodePtr conjunction(int depth) {
        NodePtr left = primary(depth);
        while (left && isWord("and")) {
            take();
            NodePtr right = primary(depth);
            if (!right) return nullptr;
            auto n = std::make_shared<Node>();
            n->kind = Node::Kind::both;
            n->left = left;
            n->right = right;
            left = n;
        }
        return left;
    }

    std::optional<std::string> value() {
        const Token& t = peek();
        if (t.type == Token::Type::string) return take().text;
        if (t.type == Token::Type::word && t.text != "and" && t.text != "or") return take().text;
        return std::nullopt;
    }

    NodePtr primary(int depth) {
        auto n = std::make_shared<Node>();
        if (peek().type == Token::Type::lparen) {
            take();
            NodePtr inner = expression(depth + 1);
            if (!inner || peek().type != Token::Type::rparen) return nullptr;
            take();
            return inner;
        }
        if (peek().type != Token::Type::word) return nullptr;
        std::string word = take().text;
        if (word == "always" || word == "never") {
            n->kind = Node::Kind::constant;
            n->value = word == "always";
            return n;
        }
        if (word == "anchor") {
            if (!isWord("apple")) return nullptr;
            take();
            n->kind = Node::Kind::anchorApple;
            n->value = isWord("generic");
            if (n->value) take();
            return n;
        }
        if (word == "identifier") {
            if (peek().type == Token::Type::equals) take();
            auto v = value();
            if (!v) return nullptr;
            n->kind = Node::Kind::identifier;
            n->text = *v;
            return n;
        }
        if (word == "cdhash") {
            if (peek().type != Token::Type::hex) return nullptr;
            auto bytes = fromHex(take().text);
            if (!bytes || bytes->size() < 20) return nullptr;
            n->kind = Node::Kind::cdhash;
            n->hash = std::move(*bytes);
            return n;
        }
        if (word == "certificate" || word == "cert") return certificate(n);
        return nullptr;
    }

    NodePtr certificate(std::shared_ptr<Node> n) {
        if (peek().type != Token::Type::word) return nullptr;
        std::string slot = take().text;
        if (slot == "leaf") {
            n->slot = 0;
        } else if (slot == "root" || slot == "anchor") {
            n->slot = -1;
        } else {
            long v = 0;
            auto [end, ec] = std::from_chars(slot.data(), slot.data() + slot.size(), v);
            if (ec != std::errc() || end != slot.data() + slot.size() || v < -16 || v > 16) return nullptr;
            n->slot = v;
        }
        if (peek().type != Token::Type::lbracket) return nullptr;
        take();
        if (peek().type != Token::Type::word) return nullptr;
        std::string field = take().text;
        if (peek().type != Token::Type::rbracket) return nullptr;
        take();

        bool exists = true;
        std::optional<std::string> wanted;
        if (isWord("exists")) {
            take();
        } else if (peek().type == Token::Type::equals) {
            take();
            wanted = value();
            if (!wanted) return nullptr;
            exists = false;
        }
        if (field.rfind("subject.", 0) == 0) {
            n->kind = Node::Kind::certSubject;
            n->text = field.substr(8);
            // Validate the attribute name now, so that an unknown one fails the parse.
            static const char* known[] = {"CN", "O", "OU", "C", "L", "ST", "STREET", "D", "email", "emailAddress"};
            bool ok = false;
            for (const char* k : known) ok = ok || n->text == k;
            if (!ok) return nullptr;
            n->hasMatch = !exists;
            if (wanted) n->match = *wanted;
            return n;
        }
        if (field.rfind("field.", 0) == 0) {
            if (!exists) return nullptr;  // only presence tests of extensions are supported
            std::string oid = field.substr(6);
            if (oid.empty() || oid.front() == '.' || oid.back() == '.' || oid.find("..") != std::string::npos) {
                return nullptr;
            }
            for (char c : oid) {
                if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return nullptr;
            }
            n->kind = Node::Kind::certExtension;
            n->text = oid;
            return n;
        }
        return nullptr;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

const Certificate* certificateAt(const std::vector<Certificate>& chain, long slot) {
    long size = static_cast<long>(chain.size());
    long index = slot >= 0 ? slot : size + slot;
    if (index < 0 || index >= size) return nullptr;
    return &chain[static_cast<std::size_t>(index)];
}

bool evaluate(const Node& n, const RequirementContext& ctx) {
    switch (n.kind) {
        case Node::Kind::constant:
            return n.value;
        case Node::Kind::both:
            return evaluate(*n.left, ctx) && evaluate(*n.right, ctx);
        case Node::Kind::either:
            return evaluate(*n.left, ctx) || evaluate(*n.right, ctx);
        case Node::Kind::anchorApple: {
            if (!ctx.chainVerified || ctx.chain.empty()) return false;
            const Certificate& root = ctx.chain.back();
            if (!root.isSelfIssued() || !ctx.trust.isAppleRoot(root.sha256Fingerprint())) return false;
            if (n.value) return true;
            return !ctx.chain.front().hasExtensionUnder(thirdPartyDeveloperMarkerArc);
        }
        case Node::Kind::identifier:
            return ctx.identifier == n.text;
        case Node::Kind::cdhash:
            for (const auto& full : ctx.codeDirectoryHashes) {
                if (n.hash.size() <= full.size() && equalBytes(ByteSpan(full).first(n.hash.size()), n.hash) &&
                    (n.hash.size() == 20 || n.hash.size() == full.size())) {
                    return true;
                }
            }
            return false;
        case Node::Kind::certSubject: {
            if (!ctx.chainVerified) return false;
            const Certificate* cert = certificateAt(ctx.chain, n.slot);
            if (!cert) return false;
            auto values = cert->subjectValues(n.text);
            if (!values) return false;
            if (!n.hasMatch) return !values->empty();
            for (const auto& v : *values) {
                if (v == n.match) return true;
            }
            return false;
        }
        case Node::Kind::certExtension: {
            if (!ctx.chainVerified) return false;
            const Certificate* cert = certificateAt(ctx.chain, n.slot);
            return cert && cert->hasExtension(n.text);
        }
    }
    return false;
}

}  // namespace

std::optional<Requirement> Requirement::parse(std::string_view text) {
    if (text.size() > maxRequirementLength || text.find('\0') != std::string_view::npos) return std::nullopt;
    auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    Parser parser(std::move(*tokens));
    NodePtr root = parser.parseAll();
    if (!root) return std::nullopt;
    Requirement r;
    r.text_ = std::string(text);
    r.root_ = std::move(root);
    return r;
}

bool Requirement::isSatisfiedBy(const RequirementContext& context) const { return root_ && evaluate(*root_, context); }

}  // namespace sorvanto::platform::codesign
