/*
 * Replays clicks down a category tree without a window and prints the children of the node
 * reached. Node holds the tree, NodeChildren lets the shared merge code read and extend one node's
 * children, and Grow runs the query for one node and merges its rows in. Each level has to be
 * grown before the next path segment can be looked up, because the children do not exist until
 * then.
 */
#include "commands.h"

#include "adodb.h"
#include "categorymerge.h"
#include "tdm.h"

#include <QFileInfo>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// A tree node as the window's tree holds it: text and children in display order.
struct Node {
    QString text;
    std::vector<std::unique_ptr<Node>> children;
};

// A thin view on one Node: it owns nothing, so the node must outlive it. Indexes are not
// range-checked and must lie below ChildCount().
class NodeChildren : public TCategoryChildren {
public:
    explicit NodeChildren(Node &node) : m_node(node) {}
    int ChildCount() const override { return int(m_node.children.size()); }
    QString ChildText(int i) const override { return m_node.children[std::size_t(i)]->text; }
    void AddChild(const QString &text) override
    {
        // Walks to the first child that sorts after the new text, which keeps the list in order as
        // long as every insertion comes through here. A text equal to an existing one lands behind
        // it.
        auto at = m_node.children.begin();
        while (at != m_node.children.end() && !CategoryLessThan(text, (*at)->text))
            ++at;
        auto child = std::make_unique<Node>();
        child->text = text;
        m_node.children.insert(at, std::move(child));
    }

private:
    Node &m_node;
};

// The one query object is reused for every level, hence the close and clear before the new
// statement. The merge state is fresh on each call, so nothing carries over from the level above.
void Grow(TADOQuery &query, const QString &databaseName, const QString &rootText, Node &node, int level,
          const QString &path)
{
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(CategoryStatement(databaseName, rootText, node.text, path));
    query.Open();
    NodeChildren children(node);
    TCategoryMerge state;
    MergeCategories(query, level, node.text, children, state);
}

} // namespace

int cmdTree(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() < 1 || args.size() > 2) {
        err << "usage: pricelist tree FILE [PATH]\n"
               "  the children that a click on the category node at PATH (segments joined by\n"
               "  backslashes; the root when absent) adds to the tree, one per line\n";
        return 2;
    }
    const QFileInfo file(args[0]);
    TADOConnection connection;
    connection.SetConnectionString(TDM::WorkbookConnectionString(file.absoluteFilePath()));
    TADOQuery query;
    query.SetName(QStringLiteral("ADOReadWrite"));
    query.SetConnection(&connection);
    try {
        const QStringList tables = connection.GetTableNames();
        // A worksheet is recognised by the dollar sign ending its table name; the sign is cut off
        // below to give the root's text.
        if (tables.isEmpty() || !tables.first().endsWith(QLatin1Char('$'))) {
            err << "pricelist tree: " << args[0] << ": the workbook has no worksheet\n";
            return 1;
        }
        const QString db = connection.DatabaseName();
        Node root;
        root.text = TrimBlanks(tables.first().chopped(1));

        // Click down the path as the user would, one level at a time.
        const TSplitArray segments = args.size() > 1 ? SplitText(args[1], QStringLiteral("\\")) : TSplitArray();
        Node *node = &root;
        QString path;
        for (int level = 0;; ++level) {
            // Nothing is printed in this case, even when path segments are left over.
            if (level >= kDeepestCategoryLevel)
                return 0; // the deepest nodes never grow
            Grow(query, db, root.text, *node, level, path);
            // Tested after Grow, so the target is expanded too: a path of two segments grows
            // levels 0, 1 and 2 and then stops.
            if (level == segments.size())
                break;
            NodeChildren children(*node);
            const int i = FindChild(children, segments[level]);
            if (i < 0) {
                err << "pricelist tree: no category \"" << segments[level] << "\" under \""
                    << (path.isEmpty() ? root.text : path) << "\"\n";
                return 1;
            }
            node = node->children[std::size_t(i)].get();
            // The path is built from the text of the nodes found, not from what was typed, and
            // leaves out the root: first "A", then "A\B".
            path = path.isEmpty() ? node->text : path + QLatin1Char('\\') + node->text;
        }
        for (const auto &child : node->children)
            out << child->text << '\n';
    } catch (const std::exception &e) {
        err << "pricelist tree: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
